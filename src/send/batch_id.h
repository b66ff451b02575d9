// The id of a batch send: a short digest of the recipient list's bytes and of
// the inputs that make its messages, so that the same command on the same list
// gets the same id, and --resume finds the records of the runs before it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace postwick {

struct BatchInputs {
  std::string_view List;  // the list's bytes, as read
  // The option values, or the contents of the body files, before rendering.
  std::string Subject;
  std::string Body;
  std::string HTML;
  std::string Template;  // the template's name
  std::map<std::string, std::string> Vars;
  std::vector<std::string> Files;  // the attachment patterns, as given
  std::vector<std::string> Cc;
  std::vector<std::string> Bcc;
};

// 16 lower-case hex digits: the start of the SHA-256 of the inputs, each
// written with its length so that no two sets of inputs run together.
std::string batchId(const BatchInputs& inputs);

}  // namespace postwick
