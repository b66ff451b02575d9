/*
 * Answers link and unlink with a notice and exit status 1, changing nothing.
 */
#include "commands.h"

namespace postwick {

int cmdLink(Console& console) {
  console.out << "link is not yet available\n";
  return 1;
}

int cmdUnlink(Console& console) {
  console.out << "unlink is not yet available\n";
  return 1;
}

}  // namespace postwick
