/*
 * Prints a fixed notice, ignoring its arguments, and returns 1.
 */
#include "commands.h"

namespace postwick {

int cmdTemplates(const Args&, Console& console) {
  console.out << "templates is not yet available\n";
  return 1;
}

}  // namespace postwick
