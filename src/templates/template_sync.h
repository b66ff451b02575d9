// `postwick templates sync`: fetches the linked account's templates.
#pragma once

#include "base/console.h"

namespace postwick {

// Returns the exit status (0 for every outcome, as for every templates command).
int cmdTemplatesSync(Console& console);

}  // namespace postwick
