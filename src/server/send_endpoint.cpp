// /api/send: one e-mail from form fields and uploads, along the send road the
// send command takes too. Every outcome of a POST is status 200, told apart
// by the answer's "error" member.
#include <fmt/format.h>

#include "base/strings.h"
#include "config/config.h"
#include "mail/address.h"
#include "send/rate_limit_seed.h"
#include "send/send_road.h"
#include "server/answers.h"
#include "server/endpoints.h"
#include "server/request_checks.h"
#include "server/send_form.h"
#include "server/stored_uploads.h"

namespace postwick {
namespace {

// The uploads as the size checks see them; too many of them is a refusal
// before any single one is looked at.
void readUploads(const SendForm& form, SendInput& input) {
  if (form.TooManyUploads) {
    input.FilesError = fmt::format("too many attachments (limit {})", kMaxUploads);
    return;
  }
  for (const Upload& upload : form.Uploads) input.Files.push_back({"", upload.Name, upload.Size});
}

// Stores each upload as a file of its own. The first one whose bytes were not
// kept while the body was read, or cannot be stored now, fails the whole send:
// a mail without it would pass for a complete one. The files stored before it
// go with `stored`.
Result<std::vector<Attachment>> storeUploads(const SendForm& form, StoredUploads& stored) {
  std::vector<Attachment> files;
  for (const Upload& upload : form.Uploads) {
    const std::string context = "storing upload " + upload.Name;
    if (!upload.Kept) {
      return fail(upload.KeepError.value_or(Error("its bytes were not kept")).wrap(context));
    }
    auto path = stored.store(form.Spill.get(), upload.Offset, upload.Size, upload.Name);
    if (!path) return fail(path.error().wrap(context));
    // The recipient sees the upload's own name, not the stored file's.
    files.push_back(Attachment{*path, upload.Name});
  }
  return files;
}

void answerSend(Exchange& exchange, ServiceState& state) {
  const httplib::Request& request = exchange.request;
  httplib::Response& response = exchange.response;

  const std::string& spillDir = state.env.tempDir;
  SendForm form;
  if (exchange.body != nullptr) {
    form = readSendForm(request, *exchange.body, spillDir);
    exchange.bodyRead = true;
    if (!form.Complete) response.set_header("Connection", "close");
  }
  auto field = [&](std::string_view name) { return formValue(form, request, name); };
  SendInput input;
  input.To = splitAddressList(field("to"));
  if (input.To.empty()) return errorAnswer(response, "to is required");
  input.Subject = field("subject");
  input.Body = field("body");
  input.HTML = field("html_body");
  input.FromDomain = field("from_domain");
  input.RelayHost = field("relay_host");
  input.WebhookURL = field("webhook_url");
  input.TrackLinks = formYes(field("track_links"));
  input.PixelInMarkedUpBody = true;
  // Only a multipart form has uploads and size checks.
  input.CheckSizes = form.Multipart;
  StoredUploads stored(spillDir, state.env.random);
  if (form.Multipart) {
    readUploads(form, input);
    input.StoreFiles = [&] { return storeUploads(form, stored); };
  }

  auto config = loadConfig(state.env);
  if (!config) return errorAnswer(response, config.error().message());
  SendEffects effects = realSendEffects(state.env);
  effects.record = [&state](SentEntry entry) {
    return state.sentLogChanges.append(std::move(entry));
  };
  // The service's limiter starts, at its first check, from the sends of the
  // last hour in the log, as every run's does.
  std::call_once(state.limiterSeeded, [&] {
    (void)seedFromSentLog(state.env, getRateLimiter(state.limiter, *config), rateLimitKey(*config));
  });
  auto sent = runSend(state.env, state.limiter, *config, input, effects);
  if (!sent) return errorAnswer(response, sent.error().message);
  if (sent->RecordError) writeErrorLine(state, unrecordedWarning(*sent->RecordError));
  JsonWriter answer(JsonStyle::Compact);
  answer.beginObject();
  answer.key("ok");
  answer.value(true);
  answer.key("to");
  answer.value(join(input.To, ", "));
  answer.endObject();
  jsonTextAnswer(response, answer.text());
}

}  // namespace

void handleSend(Exchange& exchange, ServiceState& state) {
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
  answerSend(exchange, state);
}

}  // namespace postwick
