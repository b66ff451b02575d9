// The program's one HTTP client set-up (webhook, account link, template sync),
// over libcurl. Every request:
// - takes http and https addresses only, with the scheme written out;
// - follows up to 10 redirects by libcurl's standard policy (POST turns into GET
//   on 301, 302 and 303), unless told to follow none;
// - uses proxies from the environment's variables, read here rather than by libcurl (which
//   ignores upper-case HTTP_PROXY): HTTP_PROXY or http_proxy for http,
//   HTTPS_PROXY or https_proxy for https, NO_PROXY or no_proxy for exceptions.
//   Neither HTTP_PROXY nor http_proxy is used when REQUEST_METHOD is set (a CGI
//   request could have set them from a "Proxy:" header), and loopback hosts are
//   never proxied;
// - trusts the roots named by SSL_CERT_FILE and SSL_CERT_DIR when they are set,
//   like the rest of the program's TLS;
// - stops after an overall time limit.
// Error texts never hold the address's user information or query, nor header
// values, so credentials do not leak into messages.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // whole header lines, "Name: value"
  std::string body;                  // sent with POST
  std::chrono::seconds timeout{30};  // for the whole exchange, redirects included
  bool keepBody = true;              // false drops the answer's body unread
  // false: a redirect is the answer, with the address it points to in
  // HttpResponse::redirect (for requests that carry secrets, which must not
  // go anywhere but where they were sent).
  bool followRedirects = true;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string redirect;  // a redirect not followed: where it points, resolved
};

// Sends the request and returns the final answer, whatever its status. No
// answer at all (bad address, connection refused, time limit, TLS failure) is
// the error.
Result<HttpResponse> httpRequest(const Environment& env, const HttpRequest& request);

// The proxy that a request to `scheme`://`host` goes through ("" for none) and
// the NO_PROXY list handed to libcurl, as read from env's variables.
struct ProxyChoice {
  std::string proxy;
  std::string noProxy;
};
ProxyChoice proxyFromEnvironment(const Environment& env, std::string_view scheme,
                                 std::string_view host);

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~), for
// query values and path segments alike.
std::string percentEncode(std::string_view text);

}  // namespace postwick
