/*
 * Prints a fixed notice and returns 0 without touching the stored templates.
 */
#include "templates/template_sync.h"

namespace postwick {

int cmdTemplatesSync(Console& console) {
  console.out << "templates sync is not yet available\n";
  return 0;
}

}  // namespace postwick
