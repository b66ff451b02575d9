// The request handling of `serve`: the route table, the Host check, and the
// dispatch that brings every request from the HTTP library to them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <httplib.h>

#include "server/owner_access.h"
#include "server/router.h"
#include "server/service_state.h"

namespace postwick {

// Which routes a listener serves. Private: every route, behind the Host check
// on loopback. Public: only what recipients and their mail providers reach
// (the open pixel, /u/ and /c/), with no Host or Origin check, small requests
// only, at most kPublicRequestsPerSecond from one client address (429 over
// it), and 404 for every other path.
enum class Reach { Private, Public };

// The public listener's limits: the request's header lines together (the
// library itself takes no line over 8 KiB), their number, and the body.
inline constexpr std::size_t kPublicHeaderBytes = 8192;
inline constexpr std::size_t kPublicHeaderCount = 50;
inline constexpr std::size_t kPublicBodyBytes = 4096;

class Service {
 public:
  // `loopback`: the service listens on loopback addresses only, so requests
  // whose Host header names some other host are refused. `listenHost`, the
  // address given to listen on (empty: none), is a name of the service too.
  // The handlers share `state`, which must outlive the service. `access`,
  // when given, decides first who may use it at all (server/owner_access.h).
  Service(ServiceState& state, bool loopback, std::string listenHost = {},
          Reach reach = Reach::Private, std::optional<ServiceAccess> access = std::nullopt);

  // Routes one request and settles its body. The request counts in the
  // state's request gate until its answer is written (see install); once
  // the gate is closed, every request gets 503 and its connection is closed.
  void handle(Exchange& exchange) const;

  // Makes `server` hand every request, whatever its path and method, to handle().
  void install(httplib::Server& server) const;

 private:
  Router router_;
  bool loopback_;
  std::string listenHost_;
  Reach reach_;
  std::optional<ServiceAccess> access_;
  RequestGate& requests_;
  AddressAllowance& allowance_;
};

// True for the answer the HTTP library gives on its own to a request whose
// method it has no handlers for: PROPFIND and other methods it does not know
// (refused with the request line, before any header is read), and TRACE,
// CONNECT and PRI (refused after routing). Every other answer of status 400,
// ours included, is something else.
bool isUnknownMethodRefusal(const httplib::Request& request, const httplib::Response& response);

}  // namespace postwick
