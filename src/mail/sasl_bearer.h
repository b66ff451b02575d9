// The SASL mechanisms that carry an OAuth 2.0 bearer token: OAUTHBEARER
// (RFC 7628) and XOAUTH2, the older form that Google and Microsoft also take.
#pragma once

#include <string>
#include <string_view>

namespace postwick {

// The client's initial responses, before Base64.
std::string xoauth2Response(std::string_view user, std::string_view token);
std::string oauthBearerResponse(std::string_view user, std::string_view host, int port,
                                std::string_view token);

// What the client answers an error challenge with, before Base64: OAUTHBEARER
// wants the single byte %x01 (RFC 7628 section 3.2.3), XOAUTH2 an empty line.
std::string_view bearerErrorAcknowledgement(std::string_view mechanism);

// The "status" of an error challenge, the Base64 text of a 334 reply holding
// a JSON object (RFC 7628 section 3.2.2); empty when the text is none.
std::string bearerChallengeStatus(std::string_view challenge);

}  // namespace postwick
