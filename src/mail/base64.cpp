/*
 * Encodes bytes as padded Base64 straight into a buffer that appendBase64 has already grown to the
 * final length.
 */
#include "mail/base64.h"

namespace postwick {

char* encodeBase64(char* dst, std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Unsigned, because a signed char holding 0xff would widen to -1 and spoil the shifts.
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  // Three bytes make 24 bits, read as four 6-bit indexes: "foo" gives "Zm9v".
  for (; n >= 3; n -= 3, src += 3) {
    unsigned v = (src[0] << 16) | (src[1] << 8) | src[2];
    *dst++ = kAlphabet[v >> 18];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = kAlphabet[(v >> 6) & 63];
    *dst++ = kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=": "f" is "Zg==", "fo"
  // is "Zm8=".
  if (n > 0) {
    unsigned v = (src[0] << 16) | (n == 2 ? src[1] << 8 : 0);
    *dst++ = kAlphabet[v >> 18];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *dst++ = '=';
  }
  return dst;
}

void appendBase64(std::string& out, std::string_view data) {
  std::size_t start = out.size();
  out.resize(start + base64Length(data.size()));
  encodeBase64(out.data() + start, data);
}

}  // namespace postwick
