// The id of a batch send: a short digest of the inputs that make its messages,
// so that the same message to a corrected or longer list keeps its id and
// --resume finds the records of the runs before it. The list is no input: the
// records say which of its addresses the batch has reached. Sending the same
// message to everyone again is a new generation of the digest.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace postwick {

// The texts of the stored template a batch renders.
struct TemplateTexts {
  std::string subject;
  std::string body;
  std::string html;
};

struct BatchInputs {
  // The option values, or the contents of the body files, before rendering.
  std::string subject;
  std::string body;
  std::string html;
  std::optional<TemplateTexts> storedTemplate;  // when --template names one
  std::map<std::string, std::string> vars;
  // The attachments: attachmentIdentity of each file (an upload: its name).
  std::vector<std::string> files;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
};

// 16 lower-case hex digits: the start of the SHA-256 of the inputs, each
// written with its length so that no two sets of inputs run together.
std::string batchId(const BatchInputs& inputs);

// What an attachment counts as in the id: the file's resolved path and the
// digest of its contents, so that another spelling of the path keeps the id
// and a changed file gives a new one. The error is a file that cannot be read.
Result<std::string> attachmentIdentity(const std::string& path);

// The id of generation `generation` (from 1) of `digest`: the digest itself,
// then "<digest>-2", "<digest>-3" and so on.
std::string generationId(std::string_view digest, int generation);

// Which generation of `digest` the batch id `id` is; nullopt when it is none.
std::optional<int> generationOf(std::string_view id, std::string_view digest);

}  // namespace postwick
