// The classifier of incoming mail: any bytes, as a bounce mailbox may hold
// them, must give a classification whose ties are well formed, never a crash,
// a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/strings.h"
#include "bounces/classify_message.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const postwick::Classification c = postwick::classifyMessage(bytes, "+");
  require(c.token.empty() || postwick::isTrackingToken(c.token));
  for (const postwick::RecipientStatus& r : c.recipients) require(r.reason.size() <= 300 * 4);
  require(c.kind != postwick::MessageKind::Other || c.recipients.empty());
  return 0;
}
