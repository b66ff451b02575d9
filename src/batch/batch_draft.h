// The one drafting of a batch, for the send command and the service alike:
// from what the user asked for to the plan and its digest, every check that
// can refuse the batch before anything is kept or sent, in the same order.
// A refusal is data (which check, and what it found); each front end words
// it for its own user.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "batch/batch_send.h"
#include "batch/recipient_list.h"
#include "config/config.h"
#include "send/send_failure.h"
#include "send/send_road.h"

namespace postwick {

// A batch as a front end read it.
struct BatchRequest {
  std::string_view list{};     // the recipient list's text, kept by the caller while the plan lives
  std::string templateName{};  // a stored template whose texts stand in; empty: none
  std::string subject{};
  bool subjectGiven = false;  // the user gave the subject; else kDefaultSubject stands in
  std::string body{};
  std::string html{};
  std::map<std::string, std::string> vars{};
  bool listUnsubscribe = false;  // asked for; a tracking_url asks for it too
  std::int64_t maxSize = 0;      // the per-file limit asked for (SendInput::maxSize)
  // The files are uploads not yet kept: their names, not their paths and
  // contents, count in the digest.
  bool uploads = false;
  // What every message shares (Cc, Bcc, Reply-To, attachments, overrides),
  // made once the texts have passed.
  std::function<SendInput()> common{};
};

// The checks of a draft, in the order they run.
enum class DraftCheck {
  TemplateStore,    // the stored templates cannot be read
  TemplateName,     // no stored template has the name
  Texts,            // a text is no template that can be rendered
  MissingVariable,  // a printed name that no column, variable or the batch gives
  NothingToSend,    // no subject of the user's own, no body, no attachment
  Addresses,        // Cc, Bcc, Reply-To or the sender is no address
  Size,             // an attachment is too large, or could not be read (SendFailure step)
  Attachment,       // an attachment could not be read for the digest
};

struct DraftRefusal {
  DraftCheck check;
  Error error;
  std::string name;                 // MissingVariable: the variable; TemplateName: the template
  std::string path;                 // Attachment: the file
  std::optional<SendFailure> size;  // Size: checkSizes's failure
};

struct BatchDraft {
  BatchPlan plan;      // without id, alreadySent and flow (chooseGeneration)
  std::string digest;  // batch_id.h
};

// Whether the messages of `request` carry an unsubscribe address: when asked
// for, or when `config` has a tracking_url.
bool batchUnsubscribes(const BatchRequest& request, const Config& config);

// Drafts the batch `request` asks for, with `config` and the opened `list`
// (whose columns the texts may use): the stored template's texts, the
// unsubscribe address when asked for or when a tracking_url is set, the
// checks above, and the digest of the texts, the template, the variables,
// Cc, Bcc and the attachments.
std::expected<BatchDraft, DraftRefusal> draftBatch(const Environment& env, const Config& config,
                                                   const BatchRequest& request,
                                                   const RecipientList& list);

}  // namespace postwick
