// Attachment patterns: references expanded, the path cleaned lexically, then
// shell-style matching against the file system, one path element at a time.
// Unlike a shell, "*" also matches names that begin with a dot; "." and ".."
// are never produced by a wildcard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

// Replaces $NAME and ${NAME} (NAME: letters, digits, underscores) by the
// variable's value in `env` (empty when unset) and ${~} by its HOME. A "$" that
// no name follows, and an unclosed "${", stay as they are. A leading "~/" is not
// special here.
std::string expandReferences(const Environment& env, std::string_view pattern);

// Lexical cleaning: repeated "/" become one, "." elements go, ".." removes the
// element before it where there is one (never above the root), a trailing "/"
// goes, and an empty result becomes ".".
std::string cleanPath(std::string_view path);

// Whether `name` matches the shell pattern: "*" any run of characters other
// than "/", "?" one such character, "[...]" a set or range ("[^...]" its
// complement), "\" takes the next character literally. A malformed pattern is
// the error "syntax error in pattern", reported even when nothing matches.
Result<bool> matchPattern(std::string_view pattern, std::string_view name);

// Whether `pattern` holds a "*", "?" or "[" that no "\" escapes: a pattern
// without one names a single file.
bool hasWildcards(std::string_view pattern);

// The paths that `pattern` names, in byte-wise order folder by folder. A
// pattern without special characters names itself when anything exists there
// (a dangling symbolic link included). Unreadable folders contribute nothing.
Result<std::vector<std::string>> globFiles(const std::string& pattern);

}  // namespace postwick
