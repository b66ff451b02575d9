// The line a command on a terminal shows while a server is slow to answer.
#pragma once

#include "base/environment.h"
#include "cli/console.h"

namespace postwick {

// `env` with a serverWaitNotice that writes "Waiting for HOST to answer
// (WHAT)…" on the console's error stream when that is a terminal, and erases
// it when the answer comes; `env` unchanged otherwise. The console must
// outlive the result.
Environment withWaitNotice(const Environment& env, Console& console);

}  // namespace postwick
