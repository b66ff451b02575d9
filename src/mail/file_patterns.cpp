/*
 * Expands $ references, tidies paths, and matches wildcard patterns against names and folders.
 * matchPattern has scanChunk cut the pattern into pieces, each an optional star and star-free
 * text, and matchChunk uses up the name from the front, piece by piece. globFiles checks the whole
 * pattern first, then splits it at the last slash, calls itself on a folder part that has
 * wildcards, and lets globInFolder match the names in each folder found. A malformed pattern is an
 * error, but a folder that is absent or cannot be opened just adds no matches.
 */
#include "mail/file_patterns.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/files.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace postwick {
namespace {

bool isNameChar(char c) {
  return isAsciiAlnum(c) || c == '_';
}

Error badPattern() {
  return Error("syntax error in pattern");
}

// One character of a bracket expression, possibly escaped.
Result<char32_t> takeClassChar(std::string_view& chunk) {
  // A bare "-" or "]" cannot be a member and needs a backslash. This also makes "[]" an error, as
  // its "]" arrives here as the first member.
  if (chunk.empty() || chunk.front() == '-' || chunk.front() == ']') return fail(badPattern());
  if (chunk.front() == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return fail(badPattern());
  }
  Utf8Char decoded = decodeUtf8(chunk);
  chunk.remove_prefix(decoded.size);
  // Success thus leaves at least one byte in `chunk`, and matchChunk relies on that when it looks
  // for "-" without an emptiness check.
  if (chunk.empty()) return fail(badPattern());  // the class was never closed
  return decoded.code;
}

// Splits off the leading stars and the chunk up to the next star outside brackets.
struct Chunk {
  bool star = false;
  std::string_view text;
};

// From "*a[*]b*c" this takes the star and "a[*]b", leaving "*c". Empty text after a star therefore
// means that the pattern has ended.
Chunk scanChunk(std::string_view& pattern) {
  Chunk chunk;
  while (!pattern.empty() && pattern.front() == '*') {
    pattern.remove_prefix(1);
    chunk.star = true;
  }
  bool inRange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      // The escaped character is skipped, so "\*" does not end the chunk. A lone backslash at the
      // end stays in for matchChunk to reject.
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      inRange = true;
    } else if (c == ']') {
      inRange = false;
    } else if (c == '*' && !inRange) {
      break;
    }
  }
  chunk.text = pattern.substr(0, i);
  pattern.remove_prefix(i);
  return chunk;
}

// Matches `chunk` (no stars) at the front of `s`. On success returns true and
// leaves the rest of `s`; the whole chunk is checked for syntax even after a
// mismatch.
Result<bool> matchChunk(std::string_view chunk, std::string_view& s) {
  bool failed = false;
  while (!chunk.empty()) {
    // Pattern is left but no name. Once `failed` is set, `s` is not read again, and the loop goes
    // on for the syntax alone.
    if (!failed && s.empty()) failed = true;
    switch (chunk.front()) {
      case '[': {
        char32_t c = 0;
        if (!failed) {
          Utf8Char decoded = decodeUtf8(s);
          c = decoded.code;
          s.remove_prefix(decoded.size);
        }
        chunk.remove_prefix(1);
        bool negated = !chunk.empty() && chunk.front() == '^';
        if (negated) chunk.remove_prefix(1);
        bool match = false;
        for (int ranges = 0;; ++ranges) {
          if (!chunk.empty() && chunk.front() == ']' && ranges > 0) {
            chunk.remove_prefix(1);
            break;
          }
          auto lo = takeClassChar(chunk);
          if (!lo) return fail(lo.error());
          char32_t hi = *lo;
          if (chunk.front() == '-') {
            chunk.remove_prefix(1);
            auto upper = takeClassChar(chunk);
            if (!upper) return fail(upper.error());
            hi = *upper;
          }
          // A single character is a range from itself to itself. The loop runs on after a hit so
          // that the rest of the class is consumed and checked.
          if (*lo <= c && c <= hi) match = true;
        }
        // Fails when a plain class missed or a negated one hit.
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s.front() == '/') failed = true;
          // Steps over a whole UTF-8 character, so "?" matches a two-byte letter.
          s.remove_prefix(decodeUtf8(s).size);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return fail(badPattern());
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk.front() != s.front()) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  return !failed;
}

// A backslash counts, since an escaped name has to be matched and cannot be looked up as it
// stands. hasWildcards differs: for "a\*b" it says false.
bool hasMagic(std::string_view path) {
  return path.find_first_of("*?[\\") != std::string_view::npos;
}

bool existsNoFollow(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

// Appends to `out` the entries of folder `dir` whose names match `pattern`.
Status globInFolder(const std::string& dir, std::string_view pattern,
                    std::vector<std::string>& out) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
  if (!folder) return {};
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder.get())) {
    std::string_view name = entry->d_name;
    // Other names that start with a dot are kept, so "*" matches them too.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // readdir promises no order; sorting makes the result the same from run to run.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto matched = matchPattern(pattern, name);
    if (!matched) return fail(matched.error());
    if (*matched) out.push_back(cleanPath(joinPath({dir, name})));
  }
  return {};
}

}  // namespace

std::string expandReferences(const Environment& env, std::string_view pattern) {
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    // A "$" that begins no reference stays as text: at the end, before "{}", before an unclosed
    // "{" or before a character no name can hold. Replaced text is not scanned again.
    if (c != '$' || i + 1 >= pattern.size()) {
      out += c;
      ++i;
      continue;
    }
    if (pattern[i + 1] == '{') {
      size_t close = pattern.find('}', i + 2);
      if (close == std::string_view::npos || close == i + 2) {
        out += c;
        ++i;
        continue;
      }
      std::string name(pattern.substr(i + 2, close - i - 2));
      out += name == "~" ? env.home : env.variable(name);
      i = close + 1;
      continue;
    }
    size_t end = i + 1;
    while (end < pattern.size() && isNameChar(pattern[end])) ++end;
    if (end == i + 1) {
      out += c;
      ++i;
      continue;
    }
    out += env.variable(pattern.substr(i + 1, end - i - 1));
    i = end;
  }
  return out;
}

// Works on the text alone and does not ask the file system about links. "/a/./b//../c" becomes
// "/a/c", "../a/../.." becomes "../..", "/.." becomes "/" and an empty path ".".
std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  size_t leadingDotDots = 0;  // ".." that cannot cancel anything in a relative path
  for (std::string_view rest = path; !rest.empty();) {
    size_t slash = rest.find('/');
    std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (kept.size() > leadingDotDots) {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
        ++leadingDotDots;
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

Result<bool> matchPattern(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk chunk = scanChunk(pattern);
    if (chunk.star && chunk.text.empty()) return name.find('/') == std::string_view::npos;
    std::string_view rest = name;
    auto matched = matchChunk(chunk.text, rest);
    // A match that leaves some of the name over is no good for the last chunk, which must reach
    // the end.
    if (matched && *matched && (rest.empty() || !pattern.empty())) {
      name = rest;
      continue;
    }
    if (!matched) return fail(matched.error());
    bool advanced = false;
    if (chunk.star) {
      // Lets the star take one more byte each turn, stopping at a slash. For "*a" on "banana" the
      // first two fits leave text over and are passed by; the third ends the name.
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        rest = name.substr(i + 1);
        auto skipped = matchChunk(chunk.text, rest);
        if (!skipped) return fail(skipped.error());
        if (*skipped) {
          if (pattern.empty() && !rest.empty()) continue;
          name = rest;
          advanced = true;
          break;
        }
      }
    }
    if (advanced) continue;
    // No match: still report a malformed remainder of the pattern.
    while (!pattern.empty()) {
      std::string_view empty;
      auto checked = matchChunk(scanChunk(pattern).text, empty);
      if (!checked) return fail(checked.error());
    }
    return false;
  }
  return name.empty();
}

bool hasWildcards(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '*' || pattern[i] == '?' || pattern[i] == '[') {
      return true;
    }
  }
  return false;
}

Result<std::vector<std::string>> globFiles(const std::string& pattern) {
  // An empty name is enough to check the syntax of the whole pattern, so an error shows even where
  // no folder would be read.
  if (auto valid = matchPattern(pattern, ""); !valid) return fail(valid.error());
  std::vector<std::string> matches;
  if (!hasMagic(pattern)) {
    if (existsNoFollow(pattern)) matches.push_back(pattern);
    return matches;
  }
  size_t slash = pattern.rfind('/');
  std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  std::string file = pattern.substr(slash == std::string::npos ? 0 : slash + 1);
  if (dir.empty()) {
    dir.push_back('.');  // not `dir = "."`: g++ 12 warns falsely (-Wrestrict) on it
  } else if (dir != "/") {
    dir.pop_back();
  }
  if (!hasMagic(dir)) {
    if (auto status = globInFolder(dir, file, matches); !status) return fail(status.error());
    return matches;
  }
  // Each further call must get a shorter pattern; an unchanged one would recurse without end.
  if (dir == pattern) return fail(badPattern());
  auto folders = globFiles(dir);
  if (!folders) return fail(folders.error());
  for (const auto& folder : *folders) {
    if (auto status = globInFolder(folder, file, matches); !status) return fail(status.error());
  }
  return matches;
}

}  // namespace postwick
