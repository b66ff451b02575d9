// /api/send: one e-mail from form fields and uploads, along the send road the
// send command takes too. Every outcome of a POST is status 200, told apart
// by the answer's "error" member.
#include <fmt/format.h>

#include "base/strings.h"
#include "config/config.h"
#include "mail/address.h"
#include "send/send_road.h"
#include "server/answers.h"
#include "server/endpoints.h"
#include "server/request_checks.h"
#include "server/send_form.h"
#include "server/stored_uploads.h"
#include "templates/message_texts.h"

namespace postwick {
namespace {

// The uploads as the size checks see them; too many of them is a refusal
// before any single one is looked at.
void readUploads(const SendForm& form, SendInput& input) {
  if (form.tooManyUploads) {
    input.filesError = fmt::format("too many attachments (limit {})", kMaxUploads);
    return;
  }
  for (const Upload& upload : form.uploads) input.files.push_back({"", upload.name, upload.size});
}

// Stores each upload as a file of its own. An upload whose bytes were not kept
// while the body was read, or one that cannot be stored now, fails the whole
// send (checkUploadsKept). The files stored before it go with `stored`.
Result<std::vector<Attachment>> storeUploads(const SendForm& form, StoredUploads& stored) {
  if (Status kept = checkUploadsKept(form); !kept) return fail(kept.error());
  std::vector<Attachment> files;
  for (const Upload& upload : form.uploads) {
    auto path = stored.store(form.spill.get(), upload.offset, upload.size, upload.name);
    if (!path) return fail(path.error().wrap("storing upload " + upload.name));
    // The recipient sees the upload's own name, not the stored file's.
    files.push_back(Attachment{*path, upload.name, upload.size});
  }
  return files;
}

void answerSend(Exchange& exchange, ServiceState& state) {
  const httplib::Request& request = exchange.request;
  httplib::Response& response = exchange.response;

  const std::string& spillDir = state.env.tempDir;
  const SendForm form = readExchangeForm(exchange, spillDir);
  auto field = [&](std::string_view name) { return formValue(form, request, name); };
  SendInput input;
  input.to = splitAddressList(field("to"));
  if (input.to.empty()) return errorAnswer(response, "to is required");
  input.cc = splitAddressList(field("cc"));
  input.replyTo = field("reply_to");
  input.subject = field("subject");
  input.body = field("body");
  input.html = field("html_body");
  if (!field("template").empty()) {
    // The texts of the stored template the page chose, as the page shows
    // them in its fields, with the variables of its "vars" field.
    auto rendered = renderMessageTexts(
        {{&input.subject}, {&input.body}, {&input.html, TextKind::Html}}, formVars(field("vars")));
    if (!rendered) return errorAnswer(response, "Template error: " + rendered.error().message());
    if (*rendered) {
      return errorAnswer(
          response,
          fmt::format("Error: the template uses {{{{.{}}}}}, which no variable gives", **rendered));
    }
  }
  input.fromDomain = field("from_domain");
  input.relayHost = field("relay_host");
  input.webhookURL = field("webhook_url");
  input.trackLinks = formYes(field("track_links"));
  input.pixelInMarkedUpBody = true;
  // Only a multipart form has uploads and size checks.
  input.checkSizes = form.multipart;
  StoredUploads stored(spillDir, state.env.random, &state.uploads);
  if (form.multipart) {
    readUploads(form, input);
    input.storeFiles = [&] { return storeUploads(form, stored); };
  }

  if (nothingToSend(input.subject, input))
    return errorAnswer(response, std::string(kNothingToSend));

  auto config = loadConfig(state.env);
  if (!config) return errorAnswer(response, config.error().message());
  // The credentials go only where the configuration says they may.
  if (!input.relayHost.empty() && !relayHostAllowed(*config, input.relayHost)) {
    return errorAnswer(response, fmt::format("relay host {} is not allowed: add it to relay_hosts",
                                             input.relayHost));
  }
  SendEffects effects = realSendEffects(state.env);
  effects.record = [&state](SentEntry entry) {
    return state.sentLogChanges.append(std::move(entry));
  };
  effects.amend = [&state](SentEvent event) {
    return state.sentLogChanges.append(std::move(event));
  };
  auto sent = runSend(state.env, state.limiter, *config, input, effects);
  if (!sent) return errorAnswer(response, sent.error().message());
  if (sent->recordError) writeErrorLine(state, unrecordedWarning(*sent->recordError));
  JsonWriter answer(JsonStyle::Compact);
  answer.beginObject();
  answer.key("ok");
  answer.value(true);
  answer.key("to");
  answer.value(join(input.to, ", "));
  answer.endObject();
  jsonTextAnswer(response, answer.text());
}

}  // namespace

void handleSend(Exchange& exchange, ServiceState& state) {
  httplib::Response& response = exchange.response;
  response.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
  response.set_header("Access-Control-Allow-Headers", "Content-Type");
  // Both refusals come before the body is looked at or a send is counted.
  if (refuseCrossSite(exchange)) return;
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
