// Starting a thread as a fallible step: the standard library throws when the
// system has no thread to give, and nothing here throws across an interface.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"

namespace postwick {

// A new thread running `work`, or the error "cannot start a thread: <cause>",
// which carries the system's code (see isThreadStartFailure).
template <typename Thread = std::thread, typename Work>
Result<Thread> startThread(Work&& work) {
  try {
    return Thread(std::forward<Work>(work));
  } catch (const std::system_error& error) {
    return fail(Error(std::string("cannot start a thread: ") + error.what(),
                      std::make_error_code(std::errc::resource_unavailable_try_again)));
  }
}

// True for startThread's error: the machine is short of threads, which no
// request or input of the caller's caused.
inline bool isThreadStartFailure(const Error& error) {
  return error.has(std::errc::resource_unavailable_try_again);
}

}  // namespace postwick
