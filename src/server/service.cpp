#include "server/service.h"

#include <algorithm>
#include <string_view>

#include "base/loopback.h"
#include "base/strings.h"
#include "server/answers.h"
#include "server/endpoints.h"
#include "server/page.h"
#include "server/request_checks.h"

namespace postwick {
namespace {

// Every route but /api/send refuses a foreign Host first; /api/send does it
// itself, after its cross-origin headers.
Handler hostChecked(Handler handler) {
  return [handler = std::move(handler)](Exchange& exchange) {
    if (!refuseForeignHost(exchange)) handler(exchange);
  };
}

// The handler with the service's state bound to it.
Handler withState(void (*handler)(Exchange&, ServiceState&), ServiceState& state) {
  return [handler, &state](Exchange& exchange) { handler(exchange, state); };
}

// The library applies a Range header to any answer, even one of status 200;
// the service's answers are always whole. The request object is the library's
// own mutable one, handed to handlers as const.
void ignoreRanges(const httplib::Request& request) {
  const_cast<httplib::Request&>(request).ranges.clear();
}

bool hasBody(const httplib::Request& request) {
  return request.has_header("Transfer-Encoding") ||
         (request.has_header("Content-Length") &&
          request.get_header_value("Content-Length") != "0");
}

// Reads and discards the rest of the body. False when it could not be read to
// its end (a broken upload, a malformed multipart body).
bool drainBody(const httplib::ContentReader& body, const httplib::Request& request) {
  auto discard = [](const char*, size_t) { return true; };
  if (request.is_multipart_form_data()) {
    return body([](const httplib::MultipartFormData&) { return true; }, discard);
  }
  return body(discard);
}

// A body left unread would be taken for the next request on the connection, so
// the body is read to its end, unless the request was refused; where it is not
// read in full, the connection is not kept.
void settleBody(Exchange& exchange) {
  const httplib::Request& request = exchange.request;
  bool complete = true;
  if (exchange.refused) {
    complete = false;
  } else if (exchange.body == nullptr) {
    // GET, HEAD and OPTIONS: the library never reads their bodies.
    complete = !hasBody(request);
  } else if (!exchange.bodyRead) {
    // The library's reader sets status 400 when the body does not parse; the
    // answer is already made, and only the connection suffers from that.
    const int status = exchange.response.status;
    complete = drainBody(*exchange.body, request);
    exchange.response.status = status;
    // The library takes a DELETE without Content-Length to have no body.
    if (request.method == "DELETE" && !request.has_header("Content-Length") &&
        request.has_header("Transfer-Encoding")) {
      complete = false;
    }
  }
  if (!complete) exchange.response.set_header("Connection", "close");
}

void answerNotFound(Exchange& exchange) {
  plainTextError(exchange.response, 404, "not found");
}

// Every path the routes leave gets the page, but for those under /api/: a
// program calling a route this service does not have gets an error it can
// read, not a page.
void answerPageOrNotFound(Exchange& exchange) {
  if (exchange.request.path.starts_with("/api/")) {
    errorAnswer(exchange.response, "not found", 404);
  } else {
    handlePage(exchange);
  }
}

// A public request with more header than the public listener takes. The
// library adds the connection's addresses as headers of its own; they do not
// count.
bool tooMuchHeader(const httplib::Request& request) {
  std::size_t count = 0, bytes = 0;
  for (const auto& [name, value] : request.headers) {
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    ++count;
    bytes += name.size() + value.size() + 4;  // ": " and CR LF
  }
  return count > kPublicHeaderCount || bytes > kPublicHeaderBytes;
}

// Refuses a public request that is larger than the public listener takes: too
// much header, a body over its limit, or a body of unknown length (chunked).
bool refuseLargeRequest(Exchange& exchange) {
  const httplib::Request& request = exchange.request;
  int status = 0;
  if (tooMuchHeader(request)) {
    status = 431;
  } else if (request.has_header("Transfer-Encoding")) {
    status = 411;
  } else if (request.has_header("Content-Length")) {
    auto length = parseInteger(request.get_header_value("Content-Length"), 0,
                               static_cast<std::int64_t>(kPublicBodyBytes));
    if (!length) status = 413;
  }
  if (status == 0) return false;
  plainTextError(exchange.response, status,
                 status == 431   ? "request header fields too large"
                 : status == 411 ? "length required"
                                 : "request body too large");
  exchange.refused = true;
  return true;
}

// The client a public request comes from: behind a reverse proxy on this
// machine, the address the proxy last added to X-Forwarded-For.
std::string clientAddress(const httplib::Request& request) {
  if (!isLoopbackAddress(request.remote_addr) || !request.has_header("X-Forwarded-For")) {
    return request.remote_addr;
  }
  const std::string forwarded = request.get_header_value(
      "X-Forwarded-For", request.get_header_value_count("X-Forwarded-For") - 1);
  const auto comma = forwarded.rfind(',');
  return std::string(
      trimSpace(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1)));
}

// Refuses a public request from an address over its allowance for the second.
bool refuseFlood(Exchange& exchange, AddressAllowance& allowance) {
  if (allowance.take(clientAddress(exchange.request))) return false;
  plainTextError(exchange.response, 429, "too many requests");
  exchange.response.set_header("Retry-After", "1");
  exchange.refused = true;
  return true;
}

bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isAsciiAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

}  // namespace

Service::Service(ServiceState& state, bool loopback, std::string listenHost, Reach reach,
                 std::optional<ServiceAccess> access)
    : router_(reach == Reach::Public ? Handler(answerNotFound) : hostChecked(answerPageOrNotFound)),
      loopback_(loopback && reach == Reach::Private),
      listenHost_(std::move(listenHost)),
      reach_(reach),
      access_(std::move(access)),
      requests_(state.requests),
      allowance_(state.publicAllowance) {
  if (reach == Reach::Public) {
    router_.add("/track/open/", withState(handleOpen, state));
    router_.add("/u/", withState(handleUnsubscribe, state));
    router_.add("/c/", withState(handleClick, state));
    return;
  }
  router_.add("/api/send", withState(handleSend, state));
  router_.add("/api/sent", hostChecked(withState(handleSentHistory, state)));
  router_.add("/api/sent/", hostChecked(withState(handleSentRecord, state)));
  router_.add("/track/open/", hostChecked(withState(handleOpen, state)));
  router_.add("/track/bounce/", hostChecked(withState(handleBounce, state)));
  router_.add("/api/metrics", hostChecked(withState(handleMetrics, state)));
  router_.add("/api/stats", hostChecked(withState(handleStats, state)));
  router_.add("/api/batches", withState(handleBatches, state));
  router_.add("/api/templates", hostChecked(withState(handleTemplateNames, state)));
  router_.add("/api/sender", hostChecked(withState(handleSender, state)));
  router_.add("/api/batches/", withState(handleBatches, state));
  router_.add("/u/", hostChecked(withState(handleUnsubscribe, state)));
  router_.add("/c/", hostChecked(withState(handleClick, state)));
}

void Service::handle(Exchange& exchange) const {
  if (!requests_.enter(&exchange.response)) {
    plainTextError(exchange.response, 503, "the service is stopping");
    exchange.refused = true;
    settleBody(exchange);
    return;
  }
  ignoreRanges(exchange.request);
  if ((access_ && refuseOutsider(exchange, *access_)) ||
      (reach_ == Reach::Public &&
       (refuseFlood(exchange, allowance_) || refuseLargeRequest(exchange)))) {
    settleBody(exchange);
    return;
  }
  exchange.hostAllowed = !loopback_ || hostIsLoopback(exchange.request, listenHost_);
  RouteMatch match = router_.match(exchange.request.path);
  if (!match.redirect.empty()) {
    if (!refuseForeignHost(exchange)) {
      answerRedirect(exchange.request, exchange.response, match.redirect);
    }
  } else {
    (*match.handler)(exchange);
  }
  settleBody(exchange);
}

void Service::install(httplib::Server& server) const {
  // Any path at all: "." would not match a decoded line break.
  const std::string anyPath = "[\\s\\S]*";
  httplib::Server::Handler plain = [this](const httplib::Request& request,
                                          httplib::Response& response) {
    Exchange exchange{request, response};
    handle(exchange);
  };
  // The content-reader form for every method that can carry a body: the
  // library would otherwise read the whole body into memory first, and refuse
  // URL-encoded bodies above 8 KiB.
  httplib::Server::HandlerWithContentReader withBody = [this](const httplib::Request& request,
                                                              httplib::Response& response,
                                                              const httplib::ContentReader& body) {
    Exchange exchange{request, response, &body};
    handle(exchange);
  };
  server.Get(anyPath, plain);  // GET and HEAD; the library leaves out HEAD's body
  server.Options(anyPath, plain);
  server.Post(anyPath, withBody);
  server.Put(anyPath, withBody);
  server.Patch(anyPath, withBody);
  server.Delete(anyPath, withBody);

  // The library's error handler sees every answer of status 400 or more. Only
  // its refusal of a method it has no handlers for is turned into the page, as
  // every path and method gets the page; all other answers pass unchanged.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& request, httplib::Response& response) {
        if (!isUnknownMethodRefusal(request, response)) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        ignoreRanges(request);
        // Methods unknown to the library are refused before their headers are
        // read: there is no Host to check, and the rest of the request is still
        // unread on the connection, so it is closed. The page holds nothing
        // private, so serving it unchecked gives nothing away.
        bool headersRead = request.has_header("REMOTE_ADDR");
        Exchange exchange{request, response};
        if (headersRead && access_ && refuseOutsider(exchange, *access_)) {
          response.set_header("Connection", "close");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (reach_ == Reach::Public) {
          plainTextError(response, 404, "not found");
        } else if (headersRead && loopback_ && !hostIsLoopback(request, listenHost_)) {
          plainTextError(response, 403, "host not allowed");
        } else {
          answerPage(response);
        }
        if (!headersRead || hasBody(request)) response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Called once an answer has been written: the request has ended.
  server.set_logger([this](const httplib::Request&, const httplib::Response& response) {
    requests_.leave(&response);
  });
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        plainTextError(response, 500, "internal error");
      });
}

bool isUnknownMethodRefusal(const httplib::Request& request, const httplib::Response& response) {
  if (response.status != 400 || !isToken(request.method)) return false;
  if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") return false;
  const std::string& method = request.method;
  if (method == "TRACE" || method == "CONNECT" || method == "PRI") {
    // Parsed in full and then found to have no handler; a failure to parse
    // the headers leaves REMOTE_ADDR unset.
    return request.has_header("REMOTE_ADDR");
  }
  for (const char* known : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    if (method == known) return false;
  }
  // Refused by the request-line parser, which keeps the target it split off.
  return !request.target.empty() && request.path.empty();
}

}  // namespace postwick
