#include "send/message_tracking.h"

#include "base/strings.h"
#include "records/link_tracking.h"
#include "records/tracking.h"

namespace postwick {
namespace {

void addFooter(SendRequest& request, const std::string& url) {
  const bool plain = !request.Body.empty() || request.HTML.empty();
  if (plain) {
    if (!request.Body.empty() && !request.Body.ends_with('\n')) request.Body += '\n';
    request.Body += "-- \nUnsubscribe: " + url + "\n";
  }
  if (!request.HTML.empty()) {
    request.HTML =
        insertBeforeBodyEnd(request.HTML, "<p style=\"font-size:12px;color:#888888\"><a href=\"" +
                                              htmlEscape(url) + "\">Unsubscribe</a></p>");
  }
}

}  // namespace

std::string unsubscribeUrl(const Config& config, std::string_view token) {
  return publicBase(config.TrackingURL) + "/u/" + std::string(token);
}

void applyMessageTracking(const Config& config, const SendInput& input, std::string_view token,
                          SendRequest& request) {
  const std::string base = publicBase(config.TrackingURL);
  const std::string url = unsubscribeUrl(config, token);
  if (input.listUnsubscribe) {
    std::string value = "<" + url + ">";
    if (!config.UnsubscribeMailto.empty()) value += ", <mailto:" + config.UnsubscribeMailto + ">";
    request.Headers.emplace_back("List-Unsubscribe", value);
    if (url.size() >= 8 && equalFoldAscii(std::string_view(url).substr(0, 8), "https://")) {
      request.Headers.emplace_back("List-Unsubscribe-Post", "List-Unsubscribe=One-Click");
    }
  }
  const bool footer = input.listUnsubscribe && !input.noFooter &&
                      request.Body.find(url) == std::string::npos &&
                      request.HTML.find(url) == std::string::npos;
  if (!input.noTrack) {
    if (input.trackLinks && !request.HTML.empty()) {
      TrackedLinks tracked = trackLinks(request.HTML, base, token, url);
      request.HTML = std::move(tracked.html);
      request.Links = std::move(tracked.links);
    }
    if (!request.HTML.empty()) {
      request.HTML = injectOpenPixel(request.HTML, token, base);
    } else if (input.pixelInMarkedUpBody && request.Body.find('<') != std::string::npos) {
      request.Body = injectOpenPixel(request.Body, token, base);
    }
  }
  if (footer) addFooter(request, url);
}

}  // namespace postwick
