/*
 * Answers two commands with a fixed notice and a failing exit status of 1.
 */
#include "commands.h"

namespace postwick {

int cmdSent(const Args&, Console& console) {
  console.out << "sent is not yet available\n";
  return 1;
}

int cmdMetrics(Console& console) {
  console.out << "metrics is not yet available\n";
  return 1;
}

}  // namespace postwick
