// The attachment-pattern helpers. The input is a pattern, a NUL byte and a
// name. Checked: matching never fails on a well-formed pattern in a way that
// contradicts the rules ("*" matches any name without "/", a fully escaped
// name matches itself), lexical cleaning is idempotent, and expanding a text
// without "$" leaves it unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "mail/file_patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace postwick;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view pattern = input.substr(0, nul);
  std::string_view name = nul == std::string_view::npos ? "" : input.substr(nul + 1);

  (void)matchPattern(pattern, name);

  bool hasSlash = name.find('/') != std::string_view::npos;
  auto any = matchPattern("*", name);
  if (!any || *any == hasSlash) std::abort();
  if (!hasSlash) {
    std::string escaped;
    for (char c : name) {
      escaped += '\\';
      escaped += c;
    }
    auto self = matchPattern(escaped, name);
    if (!self || !*self) std::abort();
  }

  std::string clean = cleanPath(pattern);
  if (clean.empty() || cleanPath(clean) != clean) std::abort();

  static const Environment env = makeEnvironment("/nonexistent");
  if (pattern.find('$') == std::string_view::npos && expandReferences(env, pattern) != pattern) {
    std::abort();
  }
  return 0;
}
