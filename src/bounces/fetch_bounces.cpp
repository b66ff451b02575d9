/*
 * Carries new messages from the mailbox through a BounceRun, in rising UID order. The saved
 * progress says where to start, and it is saved again after each message, so a run that breaks off
 * resumes behind the last one it finished. A failure ends the run at once, with the messages
 * handled so far still in the result.
 */
#include "bounces/fetch_bounces.h"

#include <fmt/format.h>

#include "bounces/imap_progress.h"

namespace postwick {
namespace {

// Adds context to mailbox errors only; errors from the run or the saved state pass through
// unwrapped.
Status reach(const Status& status) {
  if (status) return status;
  return fail(status.error().wrap("cannot reach the bounce mailbox"));
}

}  // namespace

FetchResult fetchBounces(const Environment& env, BounceRun& run, const FetchSettings& settings) {
  FetchResult result;
  auto opened = ImapMailbox::open(env, settings.login);
  if (!opened) {
    result.status = fail(opened.error());
    return result;
  }
  ImapMailbox& mailbox = *opened;
  const std::string& url = settings.login.url;
  const std::string& user = settings.login.user;

  auto progress = loadImapProgress(env, url, user);
  if (!progress) {
    result.status = fail(progress.error());
    return result;
  }
  auto validity = mailbox.uidValidity();
  if (!validity) {
    result.status = reach(fail(validity.error()));
    return result;
  }
  // A new UIDVALIDITY numbers the mailbox anew: every message is new to us.
  if (progress->uidValidity != *validity) *progress = ImapProgress{.uidValidity = *validity};

  auto uids = mailbox.uidsAfter(progress->lastUid);
  if (!uids) {
    result.status = reach(fail(uids.error()));
    return result;
  }
  for (std::uint64_t uid : *uids) {
    auto message = mailbox.fetch(uid);
    if (!message) {
      result.status = reach(fail(message.error()));
      return result;
    }
    const std::string source = fmt::format("{} UID {}", mailbox.mailbox(), uid);
    HandledMessage handled;
    if (*message) {
      auto done = run.handle(source, **message);
      if (!done) {
        result.status = fail(done.error());
        return result;
      }
      handled = std::move(*done);
    } else {
      // The server gave no message for this UID. It is listed as Unknown, and progress still moves
      // past it.
      handled.source = source;
      handled.lines.emplace_back(Verdict::Unknown);
    }
    if (!settings.dryRun) {
      if (isClassified(handled)) {
        if (auto seen = mailbox.markSeen(uid); !seen) {
          result.status = reach(seen);
          return result;
        }
      }
      if (!settings.moveTo.empty() && isBounceOrComplaint(handled)) {
        if (auto moved = mailbox.move(uid, settings.moveTo); !moved) {
          result.status = reach(moved);
          return result;
        }
      }
      // Comes after the flag and the move: if either fails, the UID is not recorded and the next
      // run fetches the message again.
      progress->lastUid = uid;
      if (auto kept = saveImapProgress(env, url, user, *progress); !kept) {
        result.status = kept;
        return result;
      }
    }
    result.handled.push_back(std::move(handled));
  }
  return result;
}

}  // namespace postwick
