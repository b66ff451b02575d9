/*
 * Tests the choice of transfer encoding and the quoted-printable encoder. The encoder is checked
 * in two ways: a small decoder must restore the text with CR LF line breaks, and each encoded line
 * must keep the limits on length, characters, leading dots and trailing blanks. The decoder alone
 * would not notice a line that is too long.
 */
#include "mail/transfer_encoding.h"

#include <gtest/gtest.h>

#include "base/strings.h"

namespace postwick {
namespace {

// RFC 2045 6.7 decoding, strict enough to catch what an encoder gets wrong.
std::string decode(std::string_view encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '=') {
      out += encoded[i];
      continue;
    }
    // A soft break stands for no character, so it vanishes from the output.
    if (encoded.substr(i + 1, 2) == "\r\n") {
      i += 2;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// Every line break of `text` as CR LF.
std::string crlf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An LF that already has its CR stays as it is, and a lone CR is copied unchanged.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

TEST(TransferEncoding, ChoosesByOctetsAndLineLengths) {
  // One octet either side of the limit: 998 may travel as it is, 999 may not, even with 8BITMIME.
  const std::string line998(998, 'a'), line999(999, 'a');
  struct Case {
    std::string text;
    TransferEncoding with8Bit, without8Bit;
  };
  const Case cases[] = {
      {"plain ASCII\nlines\r\n", TransferEncoding::SevenBit, TransferEncoding::SevenBit},
      {line998 + "\r\n" + line998, TransferEncoding::SevenBit, TransferEncoding::SevenBit},
      {line999, TransferEncoding::QuotedPrintable, TransferEncoding::QuotedPrintable},
      {"Grüße\n", TransferEncoding::EightBit, TransferEncoding::QuotedPrintable},
      {"Grüße " + line999, TransferEncoding::QuotedPrintable, TransferEncoding::QuotedPrintable},
      {std::string("nul\0byte", 8), TransferEncoding::QuotedPrintable,
       TransferEncoding::QuotedPrintable},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseTransferEncoding(c.text, true), c.with8Bit) << c.text.substr(0, 20);
    EXPECT_EQ(chooseTransferEncoding(c.text, false), c.without8Bit) << c.text.substr(0, 20);
  }
}

TEST(TransferEncoding, QuotedPrintableDecodesBackWithShortSafeLines) {
  const std::string texts[] = {
      "",
      "short",
      "Grüße, Zoë = 3 €\nnext line\r\n",
      "trailing blank \nand tab\t\n",
      std::string(5000, 'x'),
      std::string(75, 'x') + "." + std::string(80, 'y'),  // a dot at a soft break
      ".leading dot\n.\n",
      std::string(74, 'x') + "é" + std::string(3, 'z'),  // =XX across a break
      "lone\rCR and \x01 control",
  };
  // With 75 x before the dot, the line is full once the soft break's "=" is counted, so the dot
  // moves to a new line and must become =2E. After 74 x, a three-character =XX would need column
  // 78 with its "=", so it moves whole.
  for (const std::string& text : texts) {
    const std::string encoded = quotedPrintable(text);
    EXPECT_EQ(decode(encoded), crlf(text)) << text.substr(0, 40);
    for (std::string_view line : split(encoded, '\n')) {
      // Just the CR of the line break is removed; a lone CR left unencoded would fail the
      // character check below.
      if (line.ends_with('\r')) line.remove_suffix(1);
      EXPECT_LE(line.size(), 76u) << line;
      EXPECT_FALSE(line.starts_with('.')) << line;
      EXPECT_FALSE(line.ends_with(' ') || line.ends_with('\t')) << line;
      for (unsigned char c : line) EXPECT_TRUE((c >= 33 && c <= 126) || c == ' ' || c == '\t');
    }
  }
}

}  // namespace
}  // namespace postwick
