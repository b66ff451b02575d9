// The loopback end of an authorization code sign-in (RFC 8252 section 7.3):
// a listener on 127.0.0.1 at a port the system picks, which takes the one
// request the browser is redirected to and answers it with a short page.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace postwick {

// The query parameters of an address (or of a bare "?query"), percent- and
// "+"-decoded; later duplicates lose.
std::map<std::string, std::string> queryParameters(std::string_view address);

class RedirectListener {
 public:
  static Result<RedirectListener> open();

  // "http://127.0.0.1:<port>/"
  const std::string& redirectURI() const { return redirectURI_; }

  // Waits until `deadline` for the redirect whose `state` parameter is
  // `state` and returns its query parameters; nullopt at the deadline. A
  // request with another state (or none), which any program of this machine
  // could send, is answered 400 and the wait goes on. With `pasteFd` (>= 0),
  // a line that becomes readable there ends the wait too: `onPaste` reads it
  // and returns its parameters (the address a browser elsewhere ended on),
  // or none to keep waiting, or that the input has ended; pasted parameters
  // with another state are passed over in the same way.
  using Pasted = std::optional<std::map<std::string, std::string>>;
  struct PasteLine {
    bool ended = false;  // no more lines will come
    Pasted parameters;
  };
  Result<Pasted> wait(std::chrono::steady_clock::time_point deadline, std::string_view state,
                      int pasteFd, const std::function<PasteLine()>& onPaste);

 private:
  RedirectListener(UniqueFd socket, std::string redirectURI)
      : socket_(std::move(socket)), redirectURI_(std::move(redirectURI)) {}

  UniqueFd socket_;
  std::string redirectURI_;
};

}  // namespace postwick
