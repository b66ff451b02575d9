/*
 * Answers the `serve` command with a notice and returns 1, starting no server.
 */
#include "commands.h"

namespace postwick {

int cmdServe(const Args&, Console& console) {
  console.out << "serve is not yet available\n";
  return 1;
}

}  // namespace postwick
