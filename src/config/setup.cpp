/*
 * Answers setup and use-defaults with a notice and exit status 1, changing nothing.
 */
#include "commands.h"

namespace postwick {

int cmdSetup(Console& console) {
  console.out << "setup is not yet available\n";
  return 1;
}

int cmdUseDefaults(Console& console) {
  console.out << "use-defaults is not yet available\n";
  return 1;
}

}  // namespace postwick
