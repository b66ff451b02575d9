// /api/batches: the page's batch sends. A multipart form carries the list (a
// file part "recipients"), a stored template's name or the texts, "vars"
// (name=value lines), "list_unsubscribe" and the attachments; it is drafted
// as the send command drafts a batch (batch/batch_draft.h), before anything is
// kept or sent.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/strings.h"
#include "base/test_limits.h"
#include "base/threads.h"
#include "batch/batch_draft.h"
#include "batch/batch_lock.h"
#include "batch/batch_send.h"
#include "config/config.h"
#include "records/suppression.h"
#include "records/tracking.h"
#include "send/message_tracking.h"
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

// A refused draft in the page's words.
std::string refusalText(const DraftRefusal& refusal) {
  // Only two checks get wording of their own; the others are listed rather than caught by a
  // default, and their error message is used as it is.
  switch (refusal.check) {
    case DraftCheck::Texts:
      return "Template error: " + refusal.error.message();
    case DraftCheck::MissingVariable:
      // In a fmt string a doubled brace prints one brace, so four print two: for the name "city"
      // the text shows {{.city}}.
      return fmt::format(
          "Error: the template uses {{{{.{}}}}}, which no column or line of the variables field "
          "gives",
          refusal.name);
    case DraftCheck::TemplateStore:
    case DraftCheck::TemplateName:
    case DraftCheck::NothingToSend:
    case DraftCheck::Addresses:
    case DraftCheck::Size:
    case DraftCheck::Attachment:
      break;
  }
  return refusal.error.message();
}

// A batch as a form asks for it, checked; the attachments not yet kept.
struct Draft {
  // Held by pointer so the job keeps its address while the Draft is moved out of readDraft and the
  // job is handed on to the batch service.
  std::unique_ptr<ServiceBatchJob> job = std::make_unique<ServiceBatchJob>();
  std::vector<std::string> columns;
};

// Preview and create both start here, so they refuse the same forms with the same words. The
// checks run in order: form type, recipient list, configuration, number of uploads, then the draft
// itself. The first failure is returned and the half-filled job is dropped.
Result<Draft> readDraft(const SendForm& form, const httplib::Request& request,
                        const Environment& env) {
  auto field = [&](std::string_view name) { return formValue(form, request, name); };
  if (!form.multipart) return fail("the batch must come as a multipart form");
  Draft draft;
  ServiceBatchJob& job = *draft.job;
  // The job owns the list's text, because keepFiles writes it to disk later from the job, not from
  // the form.
  job.list = field("recipients");
  if (job.list.empty()) return fail("recipients is required");
  auto list = RecipientList::open(job.list);
  if (!list) return fail(list.error());
  draft.columns = list->columns();

  auto config = loadConfig(env);
  if (!config) return fail(config.error());
  job.settings = std::move(*config);

  if (form.tooManyUploads) {
    return fail(fmt::format("too many attachments (limit {})", kMaxUploads));
  }
  BatchRequest batch{.list = job.list,
                     .templateName = field("template"),
                     .subject = field("subject"),
                     .body = field("body"),
                     .html = field("html_body"),
                     .vars = formVars(field("vars")),
                     .listUnsubscribe = formYes(field("list_unsubscribe")),
                     .uploads = true,
                     .common = [&] {
                       SendInput common;
                       common.pixelInMarkedUpBody = true;
                       for (const Upload& upload : form.uploads) {
                         // The path stays empty, since the upload is not yet a file of its own;
                         // name and size are enough for drafting. keepFiles fills in the paths by
                         // index, so the order must remain that of form.uploads.
                         common.files.push_back({"", upload.name, upload.size});
                       }
                       return common;
                     }};
  // An empty subject field counts as not given.
  batch.subjectGiven = !batch.subject.empty();
  auto drafted = draftBatch(env, job.settings, batch, *list);
  if (!drafted) return fail(refusalText(drafted.error()));
  job.plan = std::move(drafted->plan);
  job.digest = std::move(drafted->digest);
  return draft;
}

// The preview's answer: the columns, the rows, the invalid rows, the
// duplicates, the suppressed addresses, the addresses already reached (by this
// message or, within the guard's window, by other batches), how many messages
// will go when those are skipped, and the first message's texts; counted as a
// run that skips those already reached counts them.
Result<std::string> previewJson(const Draft& draft, const Environment& env) {
  const ServiceBatchJob& job = *draft.job;
  auto suppressions = loadSuppressions(env);
  if (!suppressions) return fail(suppressions.error());
  const SuppressedKeys suppressed = suppressedKeys(*suppressions);
  // chooseGeneration and the tally work on a copy, which leaves the job's own plan as it was
  // drafted.
  BatchPlan reach = job.plan;
  // Resume is set whatever the form says, so the figures show a run that skips. Only a failure of
  // the call is handled here; being held back matters to answerCreate.
  const GenerationChoice skipping{.resume = true, .guardHours = job.settings.BatchGuardHours};
  if (auto chosen = chooseGeneration(env, job.digest, skipping, reach); !chosen) {
    return fail(chosen.error());
  }
  std::vector<RecipientRow> invalid;
  std::vector<std::string> onList;
  std::optional<RecipientRow> first;
  // One pass over the list gathers the rows the page shows by name. The first row that will really
  // be sent is remembered, so the sample text is not taken from an invalid, suppressed or
  // duplicate row.
  auto tally = tallyBatchList(reach, suppressed, [&](const RecipientRow& row, RowFate fate) {
    if (fate == RowFate::Invalid) invalid.push_back(row);
    if (fate == RowFate::Suppressed) onList.push_back(row.address);
    if (fate == RowFate::ToSend && !first) first = row;
  });
  if (!tally) return fail(tally.error());

  JsonWriter writer(JsonStyle::Compact);
  writer.beginObject();
  writer.key("columns");
  writer.beginArray();
  for (const std::string& column : draft.columns) writer.value(column);
  writer.endArray();
  writer.key("invalid");
  writer.beginArray();
  for (const RecipientRow& row : invalid) {
    writer.beginObject();
    writer.key("row");
    writer.value(static_cast<std::int64_t>(row.number));
    writer.key("address");
    writer.value(row.address);
    writer.key("error");
    writer.value(row.problem);
    writer.endObject();
  }
  writer.endArray();
  for (auto [key, count] : {std::pair{"already_reached", tally->alreadySent},
                            std::pair{"duplicates", tally->duplicates},
                            std::pair{"rows", tally->rows}, std::pair{"will_go", tally->toSend}}) {
    writer.key(key);
    writer.value(static_cast<std::int64_t>(count));
  }
  writer.key("suppressed");
  writer.beginArray();
  for (const std::string& address : onList) writer.value(address);
  writer.endArray();
  writer.key("first");
  // With no row left to send there is no sample message, and the page gets null.
  if (!first) {
    writer.null();
  } else {
    std::string unsubscribe;
    if (job.plan.common.listUnsubscribe) {
      // This token only gives the sample a realistic unsubscribe link; nothing here stores it.
      auto token = generateTrackingToken(env.random);
      if (!token) return fail(token.error());
      unsubscribe = unsubscribeUrl(job.settings, *token);
    }
    auto input = batchInput(job.plan, *first, unsubscribe);
    if (!input) return fail("Template error: " + input.error().message());
    writer.beginObject();
    // The pairs hold pointers to avoid copying the texts; first and input both outlive the loop.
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
  // remove_all does not treat a missing folder as an error, and a real failure is deliberately not
  // reported here.
  std::error_code ignored;
  std::filesystem::remove_all(job.dir, ignored);  // what a stopped run left
  // The modes 0700 and 0600 let only the service's own user read the recipients' addresses.
  if (Status made = makeDirs(job.dir, 0700); !made) return made;
  const std::string listPath = joinPath({job.dir, "recipients.csv"});
  if (Status written = writeFileAtomic(listPath, job.list, 0600); !written) return written;
  // Comes before the loop, which copies each upload out of form.spill by its offset and size.
  if (Status kept = checkUploadsKept(form); !kept) return kept;
  for (std::size_t i = 0; i < form.uploads.size(); ++i) {
    const Upload& upload = form.uploads[i];
    // Files are named by index, so two uploads with the same name do not collide and the client's
    // file name never becomes part of a path; it appears only in the error text.
    const std::string path = joinPath({job.dir, fmt::format("attachment-{}", i)});
    if (Status copied = copyToNewFile(form.spill.get(), upload.offset, upload.size, path);
        !copied) {
      return fail(copied.error().wrap("storing upload " + upload.name));
    }
    // Relies on common.files having the order of form.uploads, as readDraft built it.
    job.plan.common.files[i].path = path;
  }
  return {};
}

// The refusal of a batch already sent, or whose addresses other batches
// reached, in the page's words, with the figures the page offers its two
// choices by.
void holdAnswer(httplib::Response& response, const BatchHold& hold, std::time_t now) {
  JsonWriter answer(JsonStyle::Compact);
  answer.beginObject();
  answer.key("error");
  // The hold is one of two kinds. The else branch uses std::get, which throws on any other
  // alternative, so a new kind of hold needs a branch of its own.
  if (const auto* sent = std::get_if<AlreadySentHit>(&hold)) {
    answer.value(fmt::format(
        "batch {} was already sent to {} recipients. Skip them, or send to everyone again.",
        sent->id, sent->recipients));
    // The key differs between the branches, already_sent here and already_reached below, so the
    // page can tell the cases apart without reading the message.
    answer.key("already_sent");
    answer.value(static_cast<std::int64_t>(sent->recipients));
    answer.key("batch");
    answer.value(sent->id);
  } else {
    const auto& hit = std::get<CrossBatchHit>(hold);
    answer.value(fmt::format(
        "{} of these recipients got batch {} (\"{}\") {} ago. Skip everyone already reached, or "
        "send to them again.",
        hit.recipients, hit.newest.batch, hit.newest.subject, durationText(now - hit.newest.at)));
    answer.key("already_reached");
    answer.value(static_cast<std::int64_t>(hit.recipients));
    answer.key("batch");
    answer.value(hit.newest.batch);
  }
  answer.endObject();
  jsonTextAnswer(response, answer.text(), 409);
}

// True means the 405 answer has been written and the caller must stop.
bool refuseMethod(Exchange& exchange, std::string_view allowed) {
  if (exchange.request.method == allowed) return false;
  exchange.response.set_header("Allow", std::string(allowed));
  errorAnswer(exchange.response, fmt::format("{} only", allowed), 405);
  return true;
}

// A form that cannot be drafted is the client's error, 400; whatever fails after that, including
// rendering the sample, is answered with 500.
void answerPreview(Exchange& exchange, ServiceState& state) {
  const SendForm form = readExchangeForm(exchange, state.env.tempDir);
  auto draft = readDraft(form, exchange.request, state.env);
  if (!draft) return errorAnswer(exchange.response, draft.error().message(), 400);
  auto answer = previewJson(*draft, state.env);
  if (!answer) return errorAnswer(exchange.response, answer.error().message(), 500);
  jsonTextAnswer(exchange.response, *answer);
}

// Drafts the form, then lets the batch service start the job. The keep callback runs within start
// and decides whether the batch may go and stores its files; it reports back through the captured
// id, held and refusal, which are read once start has returned.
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
  std::optional<BatchHold> held;
  auto keep = [&](ServiceBatchJob& kept) -> Status {
    const GenerationChoice choice{resume, again, kept.settings.BatchGuardHours};
    // The choice comes before any file is written, so a batch that is held back leaves no folder
    // behind.
    auto chosen = chooseGeneration(state.env, kept.digest, choice, kept.plan);
    if (!chosen) return fail(chosen.error());
    if (*chosen) {
      held = std::move(*chosen);
      // This text does not reach the page: held is set, and the code after start checks it first.
      return fail("held back");
    }
    // Read after chooseGeneration has worked on the plan, so that the folder and the answer name
    // the same batch.
    id = kept.plan.id;
    kept.dir = joinPath({batchesDir(state.env), id});
    Status stored = keepFiles(form, kept);
    if (!stored) refusal = 500;
    return stored;
  };
  if (Status started = state.batches.start(draft->job, keep); !started) {
    // A hold gets its own 409 answer with figures. Otherwise a thread that would not start gives
    // 500, files that could not be stored give 500 through refusal, and the rest give 409.
    if (held) return holdAnswer(exchange.response, *held, state.env.now());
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
  // An unknown batch has to be answered here, because the status can no longer become 404 once the
  // stream has begun.
  auto figures = state.batches.figures(id);
  if (!figures) return errorAnswer(exchange.response, fmt::format("no batch {}", id), 404);
  httplib::Response& response = exchange.response;
  response.set_header("Cache-Control", "no-store");
  const auto heartbeat =
      std::chrono::milliseconds(testLimit(state.env, "POSTWICK_TEST_HEARTBEAT_MS", kHeartbeatMs));
  // The provider is called again and again and may be copied, so what was sent last lives behind a
  // shared pointer instead of in the lambda.
  auto last = std::make_shared<std::optional<BatchFigures>>();
  response.set_chunked_content_provider(
      "text/event-stream",
      [&state, id = std::move(id), heartbeat, last](std::size_t, httplib::DataSink& sink) {
        // The end is tested one call after the Done figures were written, so the client gets the
        // final figures before the stream closes.
        if (*last && (*last)->state == BatchState::Done) {
          sink.done();
          return true;
        }
        // The first call sends the current figures without waiting; later calls pass the version
        // last sent and wait at most one heartbeat for another.
        auto next = *last ? state.batches.nextFigures(id, (*last)->version, heartbeat)
                          : state.batches.figures(id);
        if (!next) {
          sink.done();
          return true;
        }
        // An unchanged version means the wait ran out: after version 4 was sent, getting 4 again
        // yields a comment line, which event-stream clients ignore, and 5 yields a data event.
        std::string text = *last && next->version == (*last)->version
                               ? std::string(": heartbeat\n\n")
                               : "data: " + figuresJson(*next) + "\n\n";
        *last = std::move(next);
        // A failed write returns false, which makes httplib give up the stream.
        return sink.write(text.data(), text.size());
      });
}

}  // namespace

// Routes by path, then by method. Each helper that refuses has already written the answer, so the
// code returns at once after it.
void handleBatches(Exchange& exchange, ServiceState& state) {
  if (refuseCrossSite(exchange)) return;
  std::string_view path = exchange.request.path;
  if (path == "/api/batches") {
    if (!refuseMethod(exchange, "POST")) answerCreate(exchange, state);
    return;
  }
  // Expects a path that begins with /api/batches/, since remove_prefix cuts by length and compares
  // nothing.
  path.remove_prefix(std::string_view("/api/batches/").size());
  if (path == "preview") {
    if (!refuseMethod(exchange, "POST")) answerPreview(exchange, state);
    return;
  }
  const auto slash = path.find('/');
  // "b7/events" gives the id b7 and the action events. Without a slash substr takes the whole path
  // and the action is empty; "b7/" ends the same way and also returns the figures. The id is
  // copied because the event stream needs it after this call.
  const std::string id(path.substr(0, slash));
  const std::string_view action = slash == std::string_view::npos ? "" : path.substr(slash + 1);
  if (action.empty()) {
    if (!refuseMethod(exchange, "GET")) answerFigures(exchange, state, id);
  } else if (action == "events") {
    if (!refuseMethod(exchange, "GET")) answerEvents(exchange, state, id);
  } else if (action == "stop" || action == "resume") {
    if (refuseMethod(exchange, "POST")) return;
    // Checked first so that an unknown id gets 404, which leaves 409 for a known batch in the
    // wrong state.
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
    // Stop and resume answer with the figures as they are after the change, sparing the page a
    // second request.
    answerFigures(exchange, state, id);
  } else {
    errorAnswer(exchange.response, "not found", 404);
  }
}

}  // namespace postwick
