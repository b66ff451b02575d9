// What a message carries for its recipient to reach the service: the
// unsubscribe headers and footer, tracked links, and the open pixel, all at
// the configured tracking address (tracking_url, else the local service).
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "mail/send_request.h"
#include "send/send_road.h"

namespace postwick {

// {base}/u/{token}
std::string unsubscribeUrl(const Config& config, std::string_view token);

// Applies, in this order, to request.Body, request.HTML, request.Headers and
// request.Links: with input.listUnsubscribe, the List-Unsubscribe header (with
// a mailto address when config.UnsubscribeMailto is set) and, for an https
// address, List-Unsubscribe-Post; unless input.noTrack, tracked links (with
// input.trackLinks) and then the pixel; then, with input.listUnsubscribe and
// without input.noFooter, when neither body holds the unsubscribe address,
// the footer: a plain "-- " line and "Unsubscribe: {url}", and in HTML a
// small paragraph with the link before the closing body tag.
void applyMessageTracking(const Config& config, const SendInput& input, std::string_view token,
                          SendRequest& request);

}  // namespace postwick
