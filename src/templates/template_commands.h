// The local template sub-commands of `postwick templates`. They print every
// outcome, errors included, and all end with status 0.
#pragma once

#include <string>

#include "base/console.h"

namespace postwick {

int cmdTemplatesList(Console& console);
int cmdTemplatesShow(const std::string& name, Console& console);
// Creates or edits the template `name` from answers on the console.
int cmdTemplatesAdd(const std::string& name, Console& console);

}  // namespace postwick
