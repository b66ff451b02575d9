// The access token of a service listening where other machines can reach it:
// drawn anew at every start and kept, for the owner's scripts, in
// <state dir>/service-token (mode 0600) while the service runs.
#pragma once

#include <string>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

std::string serviceTokenPath(const Environment& env);

// Draws a token (64 hexadecimal digits) and writes it, with a line break, to
// serviceTokenPath, replacing any earlier file. The error: no random bytes,
// or the file could not be written.
Result<std::string> newServiceToken(const Environment& env);

// Removes the token file, if there is one.
void removeServiceToken(const Environment& env);

}  // namespace postwick
