// /api/send: one e-mail from form fields and uploads, along the road the send
// command takes (configuration, rate limit, token and pixel, size limits,
// sender address, then the shared send attempt). Every outcome of a POST is
// status 200, told apart by the answer's "error" member.
#include <fmt/format.h>

#include "base/strings.h"
#include "config/config.h"
#include "mail/send_attempt.h"
#include "records/tracking.h"
#include "server/answers.h"
#include "server/endpoints.h"
#include "server/rate_limiter.h"
#include "server/request_checks.h"
#include "server/send_form.h"
#include "server/stored_uploads.h"

namespace postwick {
namespace {

// The upload count, then the per-attachment and total checks over the counted
// sizes; the error is the answer's message.
Status checkSizes(const SendForm& form, const Config& config, std::int64_t bodyBytes) {
  if (form.TooManyUploads) {
    return fail(fmt::format("too many attachments (limit {})", kMaxUploads));
  }
  const std::int64_t limit =
      config.MaxAttachmentSize > 0 ? config.MaxAttachmentSize : kDefaultAttachmentLimit;
  std::int64_t total = bodyBytes;
  for (const Upload& upload : form.Uploads) {
    if (auto sized = checkAttachmentSize(upload.Name, upload.Size, limit); !sized) return sized;
    total += upload.Size;
  }
  return checkTotalSize(total);
}

// Stores each upload that arrived whole as a file of its own. One that cannot
// be stored is left out of the mail without a word.
std::vector<Attachment> storeUploads(const SendForm& form, StoredUploads& stored) {
  std::vector<Attachment> files;
  for (const Upload& upload : form.Uploads) {
    if (!upload.Kept) continue;
    auto path = stored.store(form.Spill.get(), upload.Offset, upload.Size, upload.Name);
    // The recipient sees the upload's own name, not the stored file's.
    if (path) files.push_back(Attachment{*path, upload.Name});
  }
  return files;
}

void answerSend(Exchange& exchange) {
  const httplib::Request& request = exchange.request;
  httplib::Response& response = exchange.response;

  const std::string spillDir = temporaryDir();
  SendForm form;
  if (exchange.body != nullptr) {
    form = readSendForm(request, *exchange.body, spillDir);
    exchange.bodyRead = true;
    if (!form.Complete) response.set_header("Connection", "close");
  }
  auto field = [&](std::string_view name) { return formValue(form, request, name); };
  const std::string to = field("to");
  const std::string subject = field("subject");
  std::string body = field("body");
  std::string html = field("html_body");
  const std::string fromDomain = field("from_domain");
  const std::string relayHost = field("relay_host");
  const std::string webhookURL = field("webhook_url");

  auto config = loadConfig();
  if (!config) return errorAnswer(response, config.error().message());
  // Counted from here on, whatever becomes of the send.
  if (Status allowed = Allow(getRateLimiter(*config), rateLimitKey(*config)); !allowed) {
    return errorAnswer(response, allowed.error().message());
  }
  std::vector<std::string> recipients = splitAddresses(to);
  if (!relayHost.empty()) config->Host = relayHost;  // this request's copy only

  auto token = generateTrackingToken();
  if (!token) return errorAnswer(response, token.error().message());
  // The pixel goes into the HTML body, else into a plain body with markup.
  if (!html.empty()) {
    html = injectOpenPixel(html, *token);
  } else if (body.find('<') != std::string::npos) {
    body = injectOpenPixel(body, *token);
  }
  const std::string from = resolveFromAddress(*config, fromDomain);

  StoredUploads stored(spillDir);
  SendRequest send;
  if (form.Multipart) {
    const auto bodyBytes = static_cast<std::int64_t>(body.size() + html.size());
    if (Status sized = checkSizes(form, *config, bodyBytes); !sized) {
      return errorAnswer(response, sized.error().message());
    }
    send.Files = storeUploads(form, stored);
  }
  send.To = recipients;
  send.Subject = subject;
  send.Body = body;
  send.HTML = html;
  send.From = from;
  send.WebhookURL = webhookURL;
  send.TrackingToken = *token;

  auto sent = attemptSend(*config, send);
  if (!sent) return errorAnswer(response, sent.error().message());
  JsonWriter answer(JsonStyle::Compact);
  answer.beginObject();
  answer.key("ok");
  answer.value(true);
  answer.key("to");
  answer.value(join(recipients, ", "));
  answer.endObject();
  jsonTextAnswer(response, answer.text());
}

}  // namespace

void handleSend(Exchange& exchange) {
  httplib::Response& response = exchange.response;
  response.set_header("Access-Control-Allow-Origin", "*");
  response.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "Content-Type");
  // Both refusals come before the body is looked at or a send is counted.
  if (refuseForeignHost(exchange)) return;
  if (!originAllowed(exchange.request)) {
    errorAnswer(response, "cross-origin request refused", 403);
    exchange.refused = true;
    return;
  }
  const std::string& method = exchange.request.method;
  if (method == "OPTIONS") {
    response.status = 200;
    return;
  }
  if (method != "POST") {
    response.status = 405;
    response.set_content(R"({"error":"POST only"})", "application/json");
    return;
  }
  answerSend(exchange);
}

}  // namespace postwick
