// The local template sub-commands of `postwick templates`. They print every
// outcome, errors included; list, show and add end with status 0 but for
// add's own options, and delete ends with 1 when it deletes nothing.
#pragma once

#include <optional>
#include <string>

#include "base/environment.h"
#include "cli/console.h"

namespace postwick {

int cmdTemplatesList(Console& console, const Environment& env);
int cmdTemplatesShow(const std::string& name, Console& console, const Environment& env);

// The fields `templates add` was given on the command line.
struct TemplateFields {
  std::optional<std::string> subject;
  std::optional<std::string> bodyFile;  // "-": standard input
  std::optional<std::string> htmlFile;  // "-": standard input
};

// Creates or edits the template `name`: the fields given are taken as they
// are; the others are asked on the console, always when nothing was given,
// else only when standard input is a terminal.
int cmdTemplatesAdd(const std::string& name, const TemplateFields& given, Console& console,
                    const Environment& env);
int cmdTemplatesDelete(const std::string& name, Console& console, const Environment& env);

}  // namespace postwick
