// The send form reader, driven through the HTTP library's own request reading
// (so its multipart parser runs too) from a stream that hands the request out
// in chunks of random sizes. Input: the body's kind (multipart with boundary
// "BOUNDARY", URL-encoded, or other), a seed for the chunk sizes, then the body.
// The body is read twice, in one piece and in chunks; every kept upload must
// lie within the spill file. (The two forms are not compared: the library's
// multipart parser reads some malformed part headers differently depending on
// where the chunks end.)
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <httplib.h>

#include "server/send_form.h"

namespace {

using namespace postwick;

void require(bool condition) {
  if (!condition) std::abort();
}

// Hands out `text` in chunks whose sizes come from a small generator.
class ChunkedStream : public httplib::Stream {
 public:
  ChunkedStream(std::string_view text, std::uint32_t seed) : text_(text), state_(seed | 1) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    std::size_t n = std::min({size, text_.size(), nextChunk()});
    std::copy_n(text_.data(), n, ptr);
    text_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8080;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  // A zero seed means one piece.
  std::size_t nextChunk() {
    if (state_ == 1) return text_.size();
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % 97;
  }
  std::string_view text_;
  std::uint32_t state_;
};

// Runs one request through the library and reads its body as the service does.
class FormServer : public httplib::Server {
 public:
  explicit FormServer(const std::string& spillDir) {
    Post("/api/send", [this, spillDir](const httplib::Request& request, httplib::Response&,
                                       const httplib::ContentReader& body) {
      form = readSendForm(request, body, spillDir);
    });
  }
  void run(std::string_view text, std::uint32_t seed) {
    form = SendForm{};
    ChunkedStream stream(text, seed);
    bool closed = false;
    process_request(stream, true, closed, nullptr);
  }
  SendForm form;
};

const std::string& spillDir() {
  static const std::string dir = [] {
    std::string path = "/tmp/postwick-fuzz-XXXXXX";
    require(::mkdtemp(path.data()) != nullptr);
    return path;
  }();
  return dir;
}

void checkSpill(const SendForm& form) {
  require(form.uploads.size() <= kMaxUploads);
  if (!form.spill) {
    for (const Upload& upload : form.uploads) require(!upload.kept);
    return;
  }
  struct stat st {};
  require(::fstat(form.spill.get(), &st) == 0);
  for (const Upload& upload : form.uploads) {
    if (upload.kept) require(upload.offset + upload.size <= st.st_size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const char* const kTypes[] = {"multipart/form-data; boundary=BOUNDARY",
                                       "application/x-www-form-urlencoded", "text/plain"};
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string request = "POST /api/send?to=q%40x.test HTTP/1.1\r\nHost: localhost\r\n";
  request += "Content-Type: ";
  request += kTypes[data[0] % 3];
  request += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;

  static FormServer server(spillDir());
  server.run(request, 0);
  checkSpill(server.form);
  server.run(request, 2u * data[1] + 2);
  checkSpill(server.form);
  return 0;
}
