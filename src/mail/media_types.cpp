/*
 * Builds a map from lower-case extension to media type out of mime.types text and looks file names
 * up in it. Both sides go through asciiLower, which is what makes the lookup ignore letter case.
 */
#include "mail/media_types.h"

#include "base/files.h"
#include "base/strings.h"

namespace postwick {
namespace {

// The carriage return counts as a blank, so CR LF files leave none on the last extension of a
// line.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// The blank-separated words of one line.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

MediaTypes parseMediaTypes(std::string_view text) {
  MediaTypes table;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read, and emptying the text then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    auto fields = words(line);
    if (fields.size() < 2 || fields[0].find('/') == std::string_view::npos) continue;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      table.byExtension.try_emplace(asciiLower(fields[i]), std::string(fields[0]));
    }
  }
  return table;
}

MediaTypes readMediaTypes(const std::string& path) {
  auto text = readFile(path);
  if (!text) return {};
  return parseMediaTypes(*text);
}

std::string mediaTypeFor(const MediaTypes& table, std::string_view fileName) {
  // With no slash, rfind gives npos and adding 1 wraps to 0, so the whole name is kept.
  std::string_view name = fileName.substr(fileName.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return std::string(kUnknownMediaType);
  }
  auto found = table.byExtension.find(asciiLower(name.substr(dot + 1)));
  return found == table.byExtension.end() ? std::string(kUnknownMediaType) : found->second;
}

}  // namespace postwick
