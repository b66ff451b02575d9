// postwick: send files and messages by e-mail from the terminal.
//
// main() resolves the process's environment once, then dispatches on the first
// argument (or, started as sendmail, runs the sendmail command). Every command
// returns the exit status.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/environment.h"
#include "cli/dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  postwick::Console console{std::cin, std::cout, std::cerr, STDIN_FILENO, STDERR_FILENO};
  const postwick::Environment env = postwick::processEnvironment();
  int status = postwick::dispatchProgram(argc > 0 ? argv[0] : "", args, console, env);
  std::cout.flush();
  return status;
}
