/*
 * Keeps the fetch progress of all mailboxes in one small text file, one row per address and user.
 * Both public functions go through load, which reads the file and has parse turn its rows into
 * Line values. loadImapProgress then picks the matching row, while saveImapProgress changes or
 * appends that row and writes the whole set back, so the other mailboxes keep theirs.
 */
#include "bounces/imap_progress.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/strings.h"

namespace postwick {
namespace {

std::string progressPath(const Environment& env) {
  return joinPath({env.stateDir, "bounce_imap"});
}

struct Line {
  ImapProgress progress;
  std::string user;
  std::string url;
};

std::vector<Line> parse(const std::string& text) {
  std::vector<Line> lines;
  for (const std::string& row : split(text, '\n')) {
    Line line;
    const auto first = row.find(' ');
    const auto second = first == std::string::npos ? first : row.find(' ', first + 1);
    const auto third = second == std::string::npos ? second : row.find(' ', second + 1);
    // A blank not found makes the later searches npos too, so this one test covers every short
    // row, the empty one included.
    if (third == std::string::npos) continue;
    auto a = std::from_chars(row.data(), row.data() + first, line.progress.uidValidity);
    auto b = std::from_chars(row.data() + first + 1, row.data() + second, line.progress.lastUid);
    // A number that does not parse or overflows 64 bits drops the row, and the next save then
    // writes the file without it.
    if (a.ec != std::errc() || b.ec != std::errc()) continue;
    line.url = row.substr(second + 1, third - second - 1);
    line.user = row.substr(third + 1);
    lines.push_back(std::move(line));
  }
  return lines;
}

Result<std::vector<Line>> load(const Environment& env) {
  auto text = readFile(progressPath(env));
  if (!text) {
    // Before the first save there is no file, which counts as no rows. Other failures must stay
    // errors, or saveImapProgress would replace the rows it could not read.
    if (isNotFound(text.error())) return std::vector<Line>{};
    return fail(text.error());
  }
  return parse(*text);
}

}  // namespace

Result<ImapProgress> loadImapProgress(const Environment& env, const std::string& url,
                                      const std::string& user) {
  auto lines = load(env);
  if (!lines) return fail(lines.error());
  for (const Line& line : *lines) {
    if (line.url == url && line.user == user) return line.progress;
  }
  return ImapProgress{};
}

Status saveImapProgress(const Environment& env, const std::string& url, const std::string& user,
                        const ImapProgress& progress) {
  auto lines = load(env);
  if (!lines) return fail(lines.error());
  std::string text;
  bool kept = false;
  for (Line& line : *lines) {
    if (line.url == url && line.user == user) {
      line.progress = progress;
      kept = true;
    }
    text += fmt::format("{} {} {} {}\n", line.progress.uidValidity, line.progress.lastUid, line.url,
                        line.user);
  }
  // The first save for this address and user finds no row to change, so it goes at the end.
  if (!kept)
    text += fmt::format("{} {} {} {}\n", progress.uidValidity, progress.lastUid, url, user);
  if (auto made = makeDirs(env.stateDir, 0700); !made) return made;
  return writeFileAtomic(progressPath(env), text, 0600);
}

}  // namespace postwick
