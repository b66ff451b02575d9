// Errors as values: every fallible function returns Result<T> (or Status) and
// never throws across its interface. An Error keeps the whole chain of causes so
// that callers can both print "prefix: cause" and test for a particular cause.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace postwick {

// A server's answer to a command (an SMTP reply): callers decide on these
// fields, never on an error's text.
struct ServerReply {
  int code = 0;
  std::string text{};    // the text lines joined by "\n", the status code included
  std::string status{};  // the enhanced status code ("4.3.2", RFC 3463); empty: none given
};

class Error {
 public:
  explicit Error(std::string message, std::error_code code = {})
      : message_(std::move(message)), code_(code) {}
  // An error that is the server's `reply`, or that it caused.
  Error(std::string message, ServerReply reply, std::error_code code = {})
      : message_(std::move(message)),
        code_(code),
        reply_(std::make_shared<const ServerReply>(std::move(reply))) {}

  // The system error `err` (an errno value) described as "context: strerror".
  static Error fromErrno(std::string_view context, int err);

  // A new error whose message is "prefix: <this message>" and whose cause is this one.
  Error wrap(std::string_view prefix) const;
  // The same, the new error carrying `code` (which then shadows the causes'
  // codes in code(), but not in has()).
  Error wrap(std::string_view prefix, std::error_code code) const;

  const std::string& message() const { return message_; }
  // The error code of this error, or of the nearest cause that carries one.
  std::error_code code() const;
  // True when `code` appears anywhere in the chain.
  bool has(std::error_code code) const;
  bool has(std::errc code) const { return has(std::make_error_code(code)); }
  const Error* cause() const { return cause_.get(); }
  // The server reply of this error or of the nearest cause that carries one;
  // null when none does.
  const ServerReply* reply() const;

 private:
  std::string message_;
  std::error_code code_;
  std::shared_ptr<const ServerReply> reply_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

inline bool isNotFound(const Error& error) {
  return error.has(std::errc::no_such_file_or_directory);
}

}  // namespace postwick
