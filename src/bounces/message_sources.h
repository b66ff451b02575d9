// Where `postwick bounces read` finds messages: single files, Maildir folders
// and mbox files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace postwick {

struct IncomingMessage {
  std::string source;  // the file, or the mbox file and the message's number ("box:3")
  std::string bytes;
};

// The messages of an mbox text (lines "From " start messages; ">From " lines
// lose one ">"), in order. A text that does not start with "From " is one
// message.
std::vector<IncomingMessage> splitMbox(std::string_view text, std::string_view name);

// The messages at `path`: a Maildir folder's (new/ then cur/, each by file
// name), an mbox file's, or the file itself as one message. A folder that is
// no Maildir and any read failure are errors.
Result<std::vector<IncomingMessage>> readMessages(const std::string& path);

}  // namespace postwick
