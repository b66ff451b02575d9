#include "cli/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>

#include "base/strings.h"

namespace postwick {
namespace {

constexpr std::size_t kNoLimit = std::string::npos - 1;

// Reads up to and including the next LF, keeping at most `limit` + 1 bytes so
// that an endless line cannot exhaust memory. `any` tells whether anything was
// read at all; `tooLong` whether bytes were dropped.
struct RawLine {
  std::string text;
  bool any = false;
  bool tooLong = false;
};

RawLine readRawLine(std::istream& in, std::size_t limit) {
  RawLine line;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    line.any = true;
    if (c == '\n') break;
    if (line.text.size() <= limit) {
      line.text.push_back(static_cast<char>(c));
    } else {
      line.tooLong = true;
    }
  }
  if (line.text.ends_with('\r')) line.text.pop_back();
  if (line.text.size() > limit) line.tooLong = true;
  return line;
}

// The terminal settings to put back when a signal ends the process while echo
// is off. A signal handler must reach them, hence the global.
struct SavedTerminal {
  int fd = -1;
  termios settings{};
};
SavedTerminal savedTerminal;
volatile sig_atomic_t terminalSaved = 0;

// The signals whose default action ends the process and that a user sends to a
// prompt: Ctrl+C, kill, and the terminal closing.
constexpr std::array<int, 3> kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

extern "C" void restoreTerminalAndEnd(int signal) {
  if (terminalSaved) ::tcsetattr(savedTerminal.fd, TCSANOW, &savedTerminal.settings);
  // The handler was reset to the default action on entry and the signal is not
  // blocked in here, so this ends the process the way the signal would have.
  ::raise(signal);
}

// Turns echo off on a terminal for the object's life. Meanwhile the ending
// signals first restore the terminal; one that was ignored stays ignored.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (fd_ < 0 || !::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0) return;
    savedTerminal = SavedTerminal{fd_, saved_};
    terminalSaved = 1;
    catchSignals();
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
    if (!active_) releaseSignals();
  }
  ~EchoOff() {
    if (!active_) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    releaseSignals();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  bool active() const { return active_; }

 private:
  void catchSignals() {
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &previous_[i]);
      caught_[i] = previous_[i].sa_handler != SIG_IGN &&
                   ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
  }
  void releaseSignals() {
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      if (caught_[i]) ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
      caught_[i] = false;
    }
    terminalSaved = 0;
  }

  int fd_;
  termios saved_{};
  bool active_ = false;
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
  std::array<bool, kEndingSignals.size()> caught_{};
};

}  // namespace

std::optional<std::string> readWord(std::istream& in) {
  const RawLine line = readRawLine(in, kNoLimit);
  std::size_t start = 0;
  while (start < line.text.size() && isAsciiSpace(line.text[start])) ++start;
  std::size_t end = start;
  while (end < line.text.size() && !isAsciiSpace(line.text[end])) ++end;
  if (start == end) return std::nullopt;
  return line.text.substr(start, end - start);
}

std::optional<std::string> readWholeLine(std::istream& in) {
  RawLine line = readRawLine(in, kNoLimit);
  if (!line.any) return std::nullopt;
  return std::move(line.text);
}

std::optional<std::string> readLimitedLine(std::istream& in) {
  RawLine line = readRawLine(in, kMaxLineBytes);
  if (line.text.empty() || line.tooLong) return std::nullopt;
  return std::move(line.text);
}

std::optional<std::string> readSecretLine(Console& console, std::string_view prompt) {
  std::optional<std::string> line;
  bool hidden;
  {
    EchoOff echoOff(console.inFd);
    hidden = echoOff.active();
    console.out << prompt << std::flush;
    line = readWholeLine(console.in);
  }
  if (hidden) console.out << '\n';
  return line;
}

}  // namespace postwick
