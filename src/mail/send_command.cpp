#include "commands.h"

namespace postwick {

int cmdSend(const Args&, Console& console) {
  console.out << "send is not yet available\n";
  return 1;
}

}  // namespace postwick
