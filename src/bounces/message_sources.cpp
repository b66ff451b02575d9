/*
 * Turns a path into a list of messages, each with a name telling where it came from. readMessages
 * looks at what the path is: a folder is read as a Maildir, one message per file, and anything
 * else is read whole and handed to splitMbox. That function decides by the text's first bytes
 * whether to cut it at its "From " lines or to return it as one message.
 */
#include "bounces/message_sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/files.h"

namespace postwick {
namespace {

bool isFromLine(std::string_view line) {
  return line.starts_with("From ");
}

// ">From " (any number of ">") written in an mbox stands for one ">" less.
std::string_view unquoted(std::string_view line) {
  // Only quotes directly before "From " count: ">>From there" becomes ">From there", while
  // ">hello" stays as it is.
  std::size_t quotes = 0;
  while (quotes < line.size() && line[quotes] == '>') ++quotes;
  if (quotes > 0 && line.substr(quotes).starts_with("From ")) line.remove_prefix(1);
  return line;
}

}  // namespace

std::vector<IncomingMessage> splitMbox(std::string_view text, std::string_view name) {
  // Past this test the first line is a "From " line, so the loop opens a message before it appends
  // to messages.back(). An empty text also ends here, as one message without bytes.
  if (!isFromLine(text)) return {{std::string(name), std::string(text)}};
  std::vector<IncomingMessage> messages;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    if (isFromLine(line)) {
      // The number is taken before the push, so the first message of "box" is "box:1". The "From "
      // line itself is left out of the bytes.
      messages.push_back({std::string(name) + ":" + std::to_string(messages.size() + 1), {}});
      continue;
    }
    messages.back().bytes.append(unquoted(line));
    // A last line without a newline is kept without one.
    if (end != std::string_view::npos) messages.back().bytes.push_back('\n');
  }
  // The blank line before each "From " belongs to the file, not the message.
  for (IncomingMessage& message : messages) {
    // Takes one newline at most: "body\n\n" becomes "body\n", and a message ending in a single
    // newline is unchanged.
    if (message.bytes.ends_with("\n\n")) message.bytes.pop_back();
  }
  return messages;
}

Result<std::vector<IncomingMessage>> readMessages(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(Error::fromErrno("stat " + path, errno));
  if (!S_ISDIR(info.st_mode)) {
    auto text = readFile(path);
    if (!text) return fail(text.error());
    return splitMbox(*text, path);
  }
  namespace fs = std::filesystem;
  std::vector<IncomingMessage> messages;
  bool maildir = false;
  for (const char* sub : {"new", "cur"}) {
    const fs::path folder = fs::path(path) / sub;
    std::error_code error;
    // A missing subfolder is passed over, so either of the two is enough to make the folder a
    // Maildir.
    if (!fs::is_directory(folder, error)) continue;
    maildir = true;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error)) files.push_back(it->path());
    }
    if (error) return fail(Error("reading " + folder.string() + ": " + error.message(), error));
    // Directory iteration has no defined order; sorting makes the result the same from run to run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      auto text = readFile(file.string());
      if (!text) return fail(text.error());
      messages.push_back({file.string(), std::move(*text)});
    }
  }
  if (!maildir) return fail(path + ": a folder that is not a Maildir (no new/ or cur/)");
  return messages;
}

}  // namespace postwick
