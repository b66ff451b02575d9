// /api/batches: the page's batch sends. A multipart form carries the list (a
// file part "recipients"), a stored template's name or the texts, "vars"
// (name=value lines) and the attachments; it is checked the way the send
// command checks a batch, before anything is kept or sent.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/test_limits.h"
#include "base/threads.h"
#include "config/config.h"
#include "records/suppression.h"
#include "records/tracking.h"
#include "send/batch_id.h"
#include "send/batch_lock.h"
#include "send/batch_send.h"
#include "send/message_tracking.h"
#include "send/send_addresses.h"
#include "send/size_checks.h"
#include "server/answers.h"
#include "server/endpoints.h"
#include "server/request_checks.h"
#include "server/send_form.h"
#include "server/service_batches.h"
#include "server/stored_uploads.h"
#include "templates/template_store.h"

namespace postwick {
namespace {

// The wait between two heartbeat comments of an event stream: short enough
// that no proxy or browser takes the stream for a dead one.
constexpr std::int64_t kHeartbeatMs = 15'000;

// A batch as a form asks for it, checked; the attachments not yet kept.
struct Draft {
  std::unique_ptr<ServiceBatchJob> job = std::make_unique<ServiceBatchJob>();
  std::vector<std::string> columns;
};

Result<Draft> readDraft(const SendForm& form, const httplib::Request& request,
                        const Environment& env) {
  auto field = [&](std::string_view name) { return formValue(form, request, name); };
  if (!form.multipart) return fail("the batch must come as a multipart form");
  Draft draft;
  ServiceBatchJob& job = *draft.job;
  job.list = field("recipients");
  if (job.list.empty()) return fail("recipients is required");
  auto list = RecipientList::open(job.list);
  if (!list) return fail(list.error());
  draft.columns = list->columns();

  auto config = loadConfig(env);
  if (!config) return fail(config.error());
  job.settings = std::move(*config);

  BatchPlan& plan = job.plan;
  plan.list = job.list;
  plan.subject = field("subject");
  plan.body = field("body");
  plan.html = field("html_body");
  BatchInputs inputs;
  inputs.subject = plan.subject;
  inputs.body = plan.body;
  inputs.html = plan.html;
  inputs.vars = formVars(field("vars"));
  if (const std::string name = field("template"); !name.empty()) {
    auto templates = loadTemplates(env);
    if (!templates) return fail(templates.error());
    const EmailTemplate* found = findTemplate(*templates, name);
    if (found == nullptr) return fail("no template named " + name);
    takeTemplateTexts(*found, plan.subject, plan.body, plan.html);
    inputs.storedTemplate = TemplateTexts{found->Subject, found->Body, found->HTML};
  }
  plan.vars = inputs.vars;

  SendInput& common = plan.common;
  common.pixelInMarkedUpBody = true;
  // As on the command line: bulk mail carries an unsubscribe address where
  // recipients can reach one.
  common.listUnsubscribe = !job.settings.TrackingURL.empty();
  if (form.tooManyUploads) {
    return fail(fmt::format("too many attachments (limit {})", kMaxUploads));
  }
  std::vector<SizedFile> sizes;
  for (const Upload& upload : form.uploads) {
    common.files.push_back({"", upload.name, upload.size});
    sizes.push_back({upload.name, upload.size});
    inputs.files.push_back(upload.name);
  }
  if (auto problem = batchTextsProblem(plan, *list, BatchSpeaker::Page)) return fail(*problem);
  if (planSendsNothing(plan, plan.subject)) return fail(std::string(kNothingToSend));
  if (Status checked = checkSendAddresses(job.settings, common); !checked) {
    return fail(checked.error());
  }
  if (auto refused = checkSizes(sizes, attachmentLimit(0, job.settings), std::nullopt, 0)) {
    return fail(refused->message);
  }
  job.digest = batchId(inputs);
  return draft;
}

// The preview's answer: the columns, the rows, the invalid rows, the
// duplicates, the suppressed addresses, the addresses already reached (by this
// message or, within the guard's window, by other batches), how many messages
// will go when those are skipped, and the first message's texts.
Result<std::string> previewJson(const Draft& draft, const Environment& env) {
  const ServiceBatchJob& job = *draft.job;
  auto suppressed = loadSuppressions(env);
  if (!suppressed) return fail(suppressed.error());
  BatchPlan reach = job.plan;
  const GenerationChoice skipping{.resume = true, .guardHours = job.settings.BatchGuardHours};
  if (auto chosen = chooseGeneration(env, job.digest, skipping, reach); !chosen) {
    return fail(chosen.error());
  }
  auto list = RecipientList::open(job.list);
  if (!list) return fail(list.error());

  JsonWriter writer(JsonStyle::Compact);
  writer.beginObject();
  writer.key("columns");
  writer.beginArray();
  for (const std::string& column : draft.columns) writer.value(column);
  writer.endArray();
  std::int64_t rows = 0;
  std::int64_t duplicates = 0;
  std::int64_t reached = 0;
  std::int64_t willGo = 0;
  std::vector<std::string> onList;
  std::optional<RecipientRow> first;
  writer.key("invalid");
  writer.beginArray();
  RecipientRow row;
  while (true) {
    auto more = list->next(row);
    if (!more) return fail(more.error());
    if (!*more) break;
    ++rows;
    if (row.check == RowCheck::Invalid) {
      writer.beginObject();
      writer.key("row");
      writer.value(static_cast<std::int64_t>(row.number));
      writer.key("address");
      writer.value(row.address);
      writer.key("error");
      writer.value(row.problem);
      writer.endObject();
    } else if (row.check == RowCheck::Duplicate) {
      ++duplicates;
    } else if (isSuppressed(*suppressed, row.address)) {
      onList.push_back(row.address);
    } else if (reach.alreadySent.contains(addressKey(row.address))) {
      ++reached;
    } else {
      ++willGo;
      if (!first) first = row;
    }
  }
  writer.endArray();
  for (auto [key, count] :
       {std::pair{"already_reached", reached}, std::pair{"duplicates", duplicates},
        std::pair{"rows", rows}, std::pair{"will_go", willGo}}) {
    writer.key(key);
    writer.value(count);
  }
  writer.key("suppressed");
  writer.beginArray();
  for (const std::string& address : onList) writer.value(address);
  writer.endArray();
  writer.key("first");
  if (!first) {
    writer.null();
  } else {
    std::string unsubscribe;
    if (job.plan.common.listUnsubscribe) {
      auto token = generateTrackingToken(env.random);
      if (!token) return fail(token.error());
      unsubscribe = unsubscribeUrl(job.settings, *token);
    }
    auto input = batchInput(job.plan, *first, unsubscribe);
    if (!input) return fail("Template error: " + input.error().message());
    writer.beginObject();
    for (auto [key, text] :
         {std::pair{"to", &first->address}, std::pair{"subject", &input->subject},
          std::pair{"body", &input->body}, std::pair{"html_body", &input->html}}) {
      writer.key(key);
      writer.value(*text);
    }
    writer.endObject();
  }
  writer.endObject();
  return writer.text();
}

// Keeps the list and the attachments in the batch's folder, job.dir, whose
// paths the plan then names.
Status keepFiles(const SendForm& form, ServiceBatchJob& job) {
  std::error_code ignored;
  std::filesystem::remove_all(job.dir, ignored);  // what a stopped run left
  if (Status made = makeDirs(job.dir, 0700); !made) return made;
  const std::string listPath = joinPath({job.dir, "recipients.csv"});
  if (Status written = writeFileAtomic(listPath, job.list, 0600); !written) return written;
  if (Status kept = checkUploadsKept(form); !kept) return kept;
  for (std::size_t i = 0; i < form.uploads.size(); ++i) {
    const Upload& upload = form.uploads[i];
    const std::string path = joinPath({job.dir, fmt::format("attachment-{}", i)});
    if (Status copied = copyToNewFile(form.spill.get(), upload.offset, upload.size, path);
        !copied) {
      return fail(copied.error().wrap("storing upload " + upload.name));
    }
    job.plan.common.files[i].path = path;
  }
  return {};
}

// The refusal of a batch whose addresses other batches reached, in the page's
// words, with the figures the page offers its two choices by.
void crossBatchAnswer(httplib::Response& response, const CrossBatchHit& hit, std::time_t now) {
  JsonWriter answer(JsonStyle::Compact);
  answer.beginObject();
  answer.key("error");
  answer.value(fmt::format(
      "{} of these recipients got batch {} (\"{}\") {} ago. Skip everyone already reached, or "
      "send to them again.",
      hit.recipients, hit.newest.batch, hit.newest.subject, durationText(now - hit.newest.at)));
  answer.key("already_reached");
  answer.value(static_cast<std::int64_t>(hit.recipients));
  answer.key("batch");
  answer.value(hit.newest.batch);
  answer.endObject();
  jsonTextAnswer(response, answer.text(), 409);
}

bool refuseMethod(Exchange& exchange, std::string_view allowed) {
  if (exchange.request.method == allowed) return false;
  exchange.response.set_header("Allow", std::string(allowed));
  errorAnswer(exchange.response, fmt::format("{} only", allowed), 405);
  return true;
}

void answerPreview(Exchange& exchange, ServiceState& state) {
  const SendForm form = readExchangeForm(exchange, state.env.tempDir);
  auto draft = readDraft(form, exchange.request, state.env);
  if (!draft) return errorAnswer(exchange.response, draft.error().message(), 400);
  auto answer = previewJson(*draft, state.env);
  if (!answer) return errorAnswer(exchange.response, answer.error().message(), 500);
  jsonTextAnswer(exchange.response, *answer);
}

void answerCreate(Exchange& exchange, ServiceState& state) {
  const SendForm form = readExchangeForm(exchange, state.env.tempDir);
  const httplib::Request& request = exchange.request;
  auto draft = readDraft(form, request, state.env);
  if (!draft) return errorAnswer(exchange.response, draft.error().message(), 400);
  const bool resume = formYes(formValue(form, request, "resume"));
  const bool again = formYes(formValue(form, request, "again"));
  if (resume && again) {
    return errorAnswer(exchange.response, "resume and again cannot be used together", 400);
  }
  int refusal = 409;  // the batch's state is in the way, unless its files cannot be kept
  std::string id;
  std::optional<CrossBatchHit> reached;
  auto keep = [&](ServiceBatchJob& kept) -> Status {
    const GenerationChoice choice{resume, again, kept.settings.BatchGuardHours, BatchSpeaker::Page};
    auto chosen = chooseGeneration(state.env, kept.digest, choice, kept.plan);
    if (!chosen) return fail(chosen.error());
    if (*chosen) {
      reached = std::move(*chosen);
      return fail("reached by another batch");
    }
    id = kept.plan.id;
    kept.dir = joinPath({batchesDir(state.env), id});
    Status stored = keepFiles(form, kept);
    if (!stored) refusal = 500;
    return stored;
  };
  if (Status started = state.batches.start(draft->job, keep); !started) {
    if (reached) return crossBatchAnswer(exchange.response, *reached, state.env.now());
    return errorAnswer(exchange.response, started.error().message(),
                       isThreadStartFailure(started.error()) ? 500 : refusal);
  }
  JsonWriter answer(JsonStyle::Compact);
  answer.beginObject();
  answer.key("id");
  answer.value(id);
  answer.endObject();
  jsonTextAnswer(exchange.response, answer.text());
}

void answerFigures(Exchange& exchange, ServiceState& state, std::string_view id) {
  auto figures = state.batches.figures(id);
  if (!figures) return errorAnswer(exchange.response, fmt::format("no batch {}", id), 404);
  jsonTextAnswer(exchange.response, figuresJson(*figures));
}

// A server-sent event of the figures at once and at every change, a comment
// between them at least every heartbeat; the stream ends once the batch is
// done (or the service stops).
void answerEvents(Exchange& exchange, ServiceState& state, std::string id) {
  auto figures = state.batches.figures(id);
  if (!figures) return errorAnswer(exchange.response, fmt::format("no batch {}", id), 404);
  httplib::Response& response = exchange.response;
  response.set_header("Cache-Control", "no-store");
  const auto heartbeat =
      std::chrono::milliseconds(testLimit(state.env, "POSTWICK_TEST_HEARTBEAT_MS", kHeartbeatMs));
  auto last = std::make_shared<std::optional<BatchFigures>>();
  response.set_chunked_content_provider(
      "text/event-stream",
      [&state, id = std::move(id), heartbeat, last](std::size_t, httplib::DataSink& sink) {
        if (*last && (*last)->state == BatchState::Done) {
          sink.done();
          return true;
        }
        auto next = *last ? state.batches.nextFigures(id, (*last)->version, heartbeat)
                          : state.batches.figures(id);
        if (!next) {
          sink.done();
          return true;
        }
        std::string text = *last && next->version == (*last)->version
                               ? std::string(": heartbeat\n\n")
                               : "data: " + figuresJson(*next) + "\n\n";
        *last = std::move(next);
        return sink.write(text.data(), text.size());
      });
}

}  // namespace

void handleBatches(Exchange& exchange, ServiceState& state) {
  if (refuseCrossSite(exchange)) return;
  std::string_view path = exchange.request.path;
  if (path == "/api/batches") {
    if (!refuseMethod(exchange, "POST")) answerCreate(exchange, state);
    return;
  }
  path.remove_prefix(std::string_view("/api/batches/").size());
  if (path == "preview") {
    if (!refuseMethod(exchange, "POST")) answerPreview(exchange, state);
    return;
  }
  const auto slash = path.find('/');
  const std::string id(path.substr(0, slash));
  const std::string_view action = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  if (action.empty()) {
    if (!refuseMethod(exchange, "GET")) answerFigures(exchange, state, id);
  } else if (action == "events") {
    if (!refuseMethod(exchange, "GET")) answerEvents(exchange, state, id);
  } else if (action == "stop" || action == "resume") {
    if (refuseMethod(exchange, "POST")) return;
    if (!state.batches.figures(id)) {
      return errorAnswer(exchange.response, fmt::format("no batch {}", id), 404);
    }
    if (action == "stop" && !state.batches.stop(id)) {
      return errorAnswer(exchange.response, fmt::format("batch {} is not running", id), 409);
    }
    if (action == "resume") {
      if (Status resumed = state.batches.resume(id); !resumed) {
        return errorAnswer(exchange.response, resumed.error().message(),
                           isThreadStartFailure(resumed.error()) ? 500 : 409);
      }
    }
    answerFigures(exchange, state, id);
  } else {
    errorAnswer(exchange.response, "not found", 404);
  }
}

}  // namespace postwick
