// Media types of attachments by file-name extension, from a table in the
// form of the system's /etc/mime.types: one type per line followed by its
// extensions, separated by blanks or tabs; "#" starts a comment.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace postwick {

inline constexpr std::string_view kSystemMediaTypes = "/etc/mime.types";
inline constexpr std::string_view kUnknownMediaType = "application/octet-stream";

struct MediaTypes {
  std::unordered_map<std::string, std::string> byExtension;  // lower-case extension
};

// The table in `text`. The first type that names an extension keeps it.
MediaTypes parseMediaTypes(std::string_view text);

// The table at `path`; an empty table when it is missing or unreadable, so
// that every file then gets the unknown type.
MediaTypes readMediaTypes(const std::string& path);

// The type of a file named `fileName`, by the text after its last dot (any
// letter case); kUnknownMediaType when there is none or the table lacks it.
// A leading dot alone (".profile") is no extension.
std::string mediaTypeFor(const MediaTypes& table, std::string_view fileName);

}  // namespace postwick
