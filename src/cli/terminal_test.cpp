#include "cli/terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/files.h"

namespace postwick {
namespace {

using Answers = std::vector<std::optional<std::string>>;

// Reads answers with `reader` until the input is used up.
template <typename Reader>
Answers readAll(const std::string& input, Reader reader, int count) {
  std::istringstream in(input);
  Answers answers;
  for (int i = 0; i < count; ++i) answers.push_back(reader(in));
  return answers;
}

constexpr auto none = std::nullopt;

TEST(Terminal, WordReader) {
  auto word = [](std::istream& in) { return readWord(in); };
  EXPECT_EQ(readAll("  2  \nJane Doe\n\n \t \r\nsmtp.example.com\r\nlast", word, 7),
            (Answers{"2", "Jane", none, none, "smtp.example.com", "last", none}));
}

TEST(Terminal, WholeLineReader) {
  auto line = [](std::istream& in) { return readWholeLine(in); };
  EXPECT_EQ(readAll("  Jane Doe \r\n\n\r\na\rb\nlast", line, 6),
            (Answers{"  Jane Doe ", "", "", "a\rb", "last", none}));
}

TEST(Terminal, LimitedLineReader) {
  auto line = [](std::istream& in) { return readLimitedLine(in); };
  const std::string longest(kMaxLineBytes, 'x');
  const std::string tooLong(kMaxLineBytes + 1, 'y');
  EXPECT_EQ(readAll(longest + "\r\n" + tooLong + "\nafter\n\n" + tooLong, line, 6),
            (Answers{longest, none, "after", none, none, none}));
}

// A pseudo-terminal whose input side stands in for standard input.
struct Pty {
  UniqueFd master;
  UniqueFd slave;

  Pty() {
    master.reset(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return;
    slave.reset(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY));
  }

  bool echoing() const {
    termios t{};
    return ::tcgetattr(slave.get(), &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
};

// Serves fixed text one character per call, noting whether the terminal
// echoed while any of it was read.
class EchoProbe : public std::streambuf {
 public:
  EchoProbe(std::string text, const Pty& pty) : text_(std::move(text)), pty_(pty) {}
  bool echoedWhileRead = false;

 protected:
  int_type underflow() override {
    echoedWhileRead = echoedWhileRead || pty_.echoing();
    return pos_ < text_.size() ? traits_type::to_int_type(text_[pos_]) : traits_type::eof();
  }
  int_type uflow() override {
    int_type c = underflow();
    if (c != traits_type::eof()) ++pos_;
    return c;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
  const Pty& pty_;
};

TEST(Terminal, SecretReaderTurnsEchoOffOnATerminalOnly) {
  Pty pty;
  ASSERT_TRUE(pty.slave) << "no pseudo-terminal available";
  ASSERT_TRUE(pty.echoing());

  EchoProbe probe(" pass word \r\nnext\n", pty);
  std::istream in(&probe);
  std::ostringstream out;
  Console console{in, out, out, pty.slave.get()};
  EXPECT_EQ(readSecretLine(console, "Password: "), " pass word ");
  EXPECT_FALSE(probe.echoedWhileRead);
  EXPECT_TRUE(pty.echoing());
  EXPECT_EQ(out.str(), "Password: \n");  // and the line end the hidden Enter did not show
  EXPECT_EQ(readWholeLine(in), "next");
  EXPECT_TRUE(probe.echoedWhileRead);  // the probe does see an echoing terminal

  std::istringstream piped("secret\n");
  std::ostringstream pipedOut;
  Console noTerminal{piped, pipedOut, pipedOut, -1};
  EXPECT_EQ(readSecretLine(noTerminal, "P: "), "secret");
  EXPECT_EQ(readSecretLine(noTerminal, "P: "), std::nullopt);
  EXPECT_EQ(pipedOut.str(), "P: P: ");
}

}  // namespace
}  // namespace postwick
