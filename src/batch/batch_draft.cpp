/*
 * Turns a user's request into a batch plan and its digest, or into the first refusal met. The
 * request's texts go into the plan, a named template's are taken over them, and the result is
 * checked against the list's columns before the request's callback makes the shared input. That
 * input's addresses and attachment sizes are checked next, and the digest comes last. Two records
 * fill side by side: the plan holds what will be rendered, while the digest inputs hold the
 * request's own texts and the template's as separate parts.
 */
#include "batch/batch_draft.h"

#include "batch/batch_id.h"
#include "send/send_addresses.h"
#include "send/size_checks.h"
#include "templates/template_store.h"

namespace postwick {

bool batchUnsubscribes(const BatchRequest& request, const Config& config) {
  return request.listUnsubscribe || !config.TrackingURL.empty();
}

std::expected<BatchDraft, DraftRefusal> draftBatch(const Environment& env, const Config& config,
                                                   const BatchRequest& request,
                                                   const RecipientList& list) {
  auto refuse = [](DraftCheck check, Error error) {
    return std::unexpected(DraftRefusal{check, std::move(error), {}, {}, std::nullopt});
  };
  BatchDraft draft;
  BatchPlan& plan = draft.plan;
  plan.list = request.list;
  // A subject not given is the default, in the texts and in the digest.
  const std::string subject(request.subjectGiven ? request.subject : kDefaultSubject);
  plan.subject = subject;
  plan.body = request.body;
  plan.html = request.html;
  BatchInputs inputs;
  inputs.subject = subject;
  inputs.body = request.body;
  inputs.html = request.html;
  inputs.vars = request.vars;
  if (!request.templateName.empty()) {
    auto templates = loadTemplates(env);
    if (!templates) return refuse(DraftCheck::TemplateStore, templates.error());
    const EmailTemplate* found = findTemplate(*templates, request.templateName);
    if (found == nullptr) {
      DraftRefusal refusal{DraftCheck::TemplateName,
                           Error("no template named " + request.templateName),
                           request.templateName,
                           {},
                           std::nullopt};
      return std::unexpected(std::move(refusal));
    }
    // Only the plan's texts change here. The digest inputs keep the request's texts as given, so
    // the same template with another body given beside it is another batch.
    takeTemplateTexts(*found, plan.subject, plan.body, plan.html);
    inputs.storedTemplate = TemplateTexts{found->Subject, found->Body, found->HTML};
  }
  plan.vars = request.vars;
  // Bulk mail needs a working unsubscribe address, which only a public
  // tracking address gives; the texts may then name it.
  const bool unsubscribe = batchUnsubscribes(request, config);
  // Set before the text checks, which read this flag to decide whether unsubscribe_url is a name
  // the texts may use.
  plan.common.listUnsubscribe = unsubscribe;
  if (Status parsed = checkBatchTemplates(plan, list); !parsed) {
    return refuse(DraftCheck::Texts, parsed.error());
  }
  auto missing = firstMissingVariable(plan, list);
  if (!missing) return refuse(DraftCheck::Texts, missing.error());
  if (*missing) {
    DraftRefusal refusal{DraftCheck::MissingVariable,
                         Error("no column or variable gives it"),
                         **missing,
                         {},
                         std::nullopt};
    return std::unexpected(std::move(refusal));
  }

  if (request.common) plan.common = request.common();
  // The callback's result replaces the whole of common, this flag included, so it has to be set a
  // second time.
  plan.common.listUnsubscribe = unsubscribe;
  const SendInput& common = plan.common;
  // The default subject alone makes no message. It is passed on as empty, so a request without
  // subject, body or file is refused, while naming a template counts as having a subject.
  const bool ownSubject = request.subjectGiven || !request.templateName.empty();
  if (planSendsNothing(plan, ownSubject ? plan.subject : "")) {
    return refuse(DraftCheck::NothingToSend, Error(std::string(kNothingToSend)));
  }
  if (Status checked = checkSendAddresses(config, common); !checked) {
    return refuse(DraftCheck::Addresses, checked.error());
  }
  // The attachments go with every message: checked once, before any is sent.
  std::vector<SizedFile> files;
  for (const InputFile& file : common.files) files.push_back({file.name, file.size});
  if (auto refused =
          checkSizes(files, attachmentLimit(request.maxSize, config), common.filesError, 0)) {
    DraftRefusal refusal{DraftCheck::Size, refused->error, {}, {}, std::move(*refused)};
    return std::unexpected(std::move(refusal));
  }
  // The files, not the spellings of their paths, make the batch.
  for (const InputFile& file : common.files) {
    // An upload counts by its name alone, so its path is never resolved or read here.
    if (request.uploads) {
      inputs.files.push_back(file.name);
      continue;
    }
    auto identity = attachmentIdentity(file.path);
    if (!identity) {
      DraftRefusal refusal{DraftCheck::Attachment, identity.error(), {}, file.path, std::nullopt};
      return std::unexpected(std::move(refusal));
    }
    inputs.files.push_back(std::move(*identity));
  }
  inputs.cc = common.cc;
  inputs.bcc = common.bcc;
  draft.digest = batchId(inputs);
  return draft;
}

}  // namespace postwick
