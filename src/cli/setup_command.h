// The interactive setup wizard and its answer readers.
#pragma once

#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "cli/console.h"

namespace postwick {

struct SetupMode {
  // Answers come from a person: bad ones are explained and asked again, the
  // current values are offered, and the server is tested before saving.
  bool terminal = false;
  bool check = false;         // test the server before saving, terminal or not
  bool offerManaged = false;  // the build has the managed relay's settings
};

// The wizard; returns the exit status.
int runSetup(Console& console, const Environment& env, const SetupMode& mode);

// A decimal integer (optional sign, signed 32-bit range), or an error naming
// the text and the fault.
Result<int> parseInt32(std::string_view text);

}  // namespace postwick
