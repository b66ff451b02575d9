/*
 * Starts /bin/sh with posix_spawn, collects its standard output through a pipe, then waits for the
 * shell itself. Reading and waiting are two loops under one deadline: whichever runs out of time
 * sets timedOut, and a single block after them kills the process group and reaps the shell. The
 * pipe ends and the spawn objects belong to scoped owners, so early returns release them.
 */
#include "send/shell_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "base/files.h"

namespace postwick {
namespace {

using MonotonicClock = std::chrono::steady_clock;

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Clamped at 0 because poll takes a negative timeout as "wait forever". Part milliseconds are cut
// off, so 0.4 ms left gives 0.
int milliseconds(MonotonicClock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - MonotonicClock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

Result<ShellOutput> runShellCommand(const Environment& env, const std::string& command,
                                    std::chrono::milliseconds limit, std::size_t cap) {
  int ends[2];
  // O_CLOEXEC keeps both ends out of the shell; the dup2 onto descriptor 1 makes the one copy that
  // survives exec.
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", errno));
  UniqueFd reader(ends[0]);
  UniqueFd writer(ends[1]);

  SpawnSetup setup;
  // Group 0 makes the shell the leader of a new group whose id is its pid, which kill(-pid) below
  // relies on.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored SIGPIPE would stay ignored across exec, and commands in a pipeline would not end
  // when their reader does.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, writer.get(), 1);

  std::vector<std::string> variables;
  for (const auto& [name, value] : env.variables) variables.push_back(name + "=" + value);
  // Filled only once `variables` is complete, as its growth could move the strings these pointers
  // point into.
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/sh";
  std::string flag = "-c";
  std::string text = command;
  char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};

  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno.
  if (int failed =
          posix_spawn(&pid, shell.c_str(), &setup.actions, &setup.attributes, argv, envp.data());
      failed != 0) {
    return fail(Error::fromErrno("starting /bin/sh", failed));
  }
  // While this copy of the write end is open, read never reports end of file.
  writer.reset();

  ShellOutput output;
  const auto until = MonotonicClock::now() + limit;
  char buffer[4096];
  while (true) {
    pollfd ready{reader.get(), POLLIN, 0};
    int polled = ::poll(&ready, 1, milliseconds(until));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      output.timedOut = true;
      break;
    }
    ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past the cap so that the command does not block on a full pipe. With a cap
    // of 1000, a first read of 4096 bytes adds 1000 and later ones add 0.
    const auto room = cap - std::min(cap, output.out.size());
    output.out.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }

  int status = 0;
  // End of file is not the shell's end: a command can close its output and run on, so the deadline
  // holds here too.
  while (!output.timedOut) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return fail(Error::fromErrno("waiting for /bin/sh", errno));
    if (MonotonicClock::now() >= until) {
      output.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (output.timedOut) {
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
  }
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return output;
}

}  // namespace postwick
