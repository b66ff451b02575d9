// Checks that keep web pages the user happens to visit away from the service.
//
// A page can make the browser send requests to the loopback port in two ways.
// Through DNS rebinding its own host name comes to point at 127.0.0.1; the
// browser then sends that name in the Host header, so on loopback only the
// loopback names are accepted. Cross-origin, it can post a form to /api/send;
// the browser then sends the page's origin in the Origin header, which differs
// from the service's own origin.
#pragma once

#include <string_view>

#include <httplib.h>

#include "server/router.h"

namespace postwick {

// True when the request carries exactly one Host header and it names the
// loopback service: localhost, 127.0.0.1, [::1] or `listenHost` (the address
// given to listen on, if any; an IPv6 one in brackets), in any letter case,
// with or without a port.
bool hostIsLoopback(const httplib::Request& request, std::string_view listenHost = {});

// True when the request has no Origin header, or exactly one whose value is the
// request's own origin: "http://" followed by its Host header (letter case
// aside). Programs such as curl send no Origin; the built-in page sends its own.
bool originAllowed(const httplib::Request& request);

// Answers a request whose Host the service refuses (see Exchange::hostAllowed)
// with a plain-text 403, marks it refused (body unread, connection closed) and
// returns true; returns false for any other request.
bool refuseForeignHost(Exchange& exchange);

// refuseForeignHost, then a request whose Origin originAllowed refuses: a
// JSON error answer {"error":"cross-origin request refused"} with 403, the
// request marked refused. True when either refused it.
bool refuseCrossSite(Exchange& exchange);

}  // namespace postwick
