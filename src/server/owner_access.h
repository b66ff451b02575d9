// Who may use the private listener: the processes of the user running the
// service (and root's), never another user's; and, on an address other
// machines can reach, only a client that shows the service's access token.
// The public listener takes neither check.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/peer_owner.h"
#include "server/router.h"

namespace postwick {

// The cookie that carries the access token for the page.
inline constexpr std::string_view kAccessCookie = "postwick_token";

struct ServiceAccess {
  uid_t owner = 0;  // the service's own user
  // The listener is on loopback: a client that is no socket of this machine
  // cannot be, so it is refused like one whose user cannot be found.
  bool loopback = true;
  // Required from every client when not empty: as `Authorization: Bearer`,
  // as the cookie, or once as the `token` query of a GET, which is answered
  // with the cookie and a redirect to the page.
  std::string token;
  // Finds the user of a client's socket (base/peer_owner.h).
  std::function<Result<std::optional<uid_t>>(const SocketEnd& peer, const SocketEnd& local)>
      peerOwner = tcpPeerOwner;
};

// Answers a request that `access` does not let in, marks it refused and
// returns true: 403 "this service belongs to another user" for a client of
// another user, 403 "cannot tell which user is connecting: <cause>" when its
// user cannot be found, 401 "access token required" without the right
// token. A GET carrying the right token in its query is answered too (the
// cookie and 303 to /). False for a request that may go on.
bool refuseOutsider(Exchange& exchange, const ServiceAccess& access);

// True when `a` and `b` are equal, in a time that does not depend on where
// they first differ.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace postwick
