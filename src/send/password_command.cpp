/*
 * Runs the command through runShellCommand, gives each way it can go wrong an error of its own,
 * and cuts the secret from the output.
 */
#include "send/password_command.h"

#include <fmt/format.h>

#include "send/shell_command.h"

namespace postwick {

Result<std::string> runPasswordCommand(const Environment& env, const std::string& command,
                                       std::chrono::milliseconds limit) {
  auto ran = runShellCommand(env, command, limit);
  if (!ran) return fail(ran.error().wrap("password_command"));
  if (ran->timedOut) return fail("password_command took longer than 30 s");
  if (ran->status != 0) {
    return fail(fmt::format("password_command exited with status {}", ran->status));
  }
  // Without a newline find returns npos, and substr then keeps the whole output.
  std::string line = ran->out.substr(0, ran->out.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  if (line.empty()) return fail("password_command printed nothing");
  return line;
}

}  // namespace postwick
