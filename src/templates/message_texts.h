// A message's subject and bodies rendered from a template, refusing a name
// that would come out as "<no value>".
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "templates/template_engine.h"

namespace postwick {

// One text of a message, rendered in place.
struct MessageText {
  std::string* text;
  TextKind kind = TextKind::Plain;
  // Whether a name it prints must be among the variables: false for a text
  // the message will not carry (the caller's own replaces it).
  bool checked = true;
};

// Renders each of `texts` in place with `vars`, in order. The error is the
// first parse or render error. The name returned is the first that a checked
// text prints and `vars` lacks (names only tested by conditions may stay
// unset), with that text and those after it left as they were; nullopt once
// every text is rendered.
Result<std::optional<std::string>> renderMessageTexts(
    std::initializer_list<MessageText> texts, const std::map<std::string, std::string>& vars);

}  // namespace postwick
