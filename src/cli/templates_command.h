// The local template sub-commands of `postwick templates`. They print every
// outcome, errors included, and all end with status 0.
#pragma once

#include <string>

#include "base/console.h"
#include "base/environment.h"

namespace postwick {

int cmdTemplatesList(Console& console, const Environment& env);
int cmdTemplatesShow(const std::string& name, Console& console, const Environment& env);
// Creates or edits the template `name` from answers on the console.
int cmdTemplatesAdd(const std::string& name, Console& console, const Environment& env);

}  // namespace postwick
