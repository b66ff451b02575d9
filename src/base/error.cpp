/*
 * Each wrap puts a new error in front of a shared, immutable copy of the old one, and the lookups
 * walk that chain from the outermost error inwards.
 */
#include "base/error.h"

#include <cstring>

namespace postwick {

Error Error::fromErrno(std::string_view context, int err) {
  std::string message(context);
  message += ": ";
  message += std::strerror(err);
  return Error(std::move(message), std::error_code(err, std::generic_category()));
}

Error Error::wrap(std::string_view prefix) const {
  std::string message(prefix);
  message += ": ";
  message += message_;
  Error wrapped(std::move(message));
  // The copy shares its own causes by pointer, so wrapping does not duplicate the whole chain.
  wrapped.cause_ = std::make_shared<const Error>(*this);
  return wrapped;
}

Error Error::wrap(std::string_view prefix, std::error_code code) const {
  Error wrapped = wrap(prefix);
  wrapped.code_ = code;
  return wrapped;
}

const ServerReply* Error::reply() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->reply_) return e->reply_.get();
  }
  return nullptr;
}

std::error_code Error::code() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    // A code of value 0 tests false and counts as none, so the search goes on to the cause.
    if (e->code_) return e->code_;
  }
  return {};
}

bool Error::has(std::error_code code) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    // Does not stop at the first code set, so one hidden by an outer wrap is still found.
    if (e->code_ == code) return true;
  }
  return false;
}

}  // namespace postwick
