// Reads one incoming message (RFC 5322 bytes) with GMime, which copes with the
// malformed reports servers send, and tells what it is (classification.h).
#pragma once

#include <string_view>

#include "bounces/classification.h"

namespace postwick {

// The classification of `message`. `separator` stands between the local part
// and the token in the envelope sender's address (bounces+<token>@...).
// Delivery reports (multipart/report with message/delivery-status or
// message/global-delivery-status) and feedback reports come first, then
// plain-text bounces (a message from a mail daemon, or with a failure subject,
// that carries our returned headers), then the marks of an automatic reply.
// The token is taken from the returned message or headers (X-Postwick-Token,
// then the Message-ID's left part, then a VERP Return-Path or To), then the
// report's Original-Envelope-Id, then a VERP address the report was sent to.
Classification classifyMessage(std::string_view message, std::string_view separator);

}  // namespace postwick
