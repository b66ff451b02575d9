// How far `bounces fetch` has looked in a mailbox: the mailbox's UIDVALIDITY
// and the highest UID looked at, per mailbox address and user, in
// <state dir>/bounce_imap (one "UIDVALIDITY UID ADDRESS USER" line each).
#pragma once

#include <cstdint>
#include <string>

#include "base/environment.h"
#include "base/error.h"

namespace postwick {

struct ImapProgress {
  std::uint64_t uidValidity = 0;
  std::uint64_t lastUid = 0;  // every message up to it was looked at
};

// The progress in the mailbox; zeros when none was kept. A file that cannot be
// read (other than a missing one) is an error.
Result<ImapProgress> loadImapProgress(const Environment& env, const std::string& url,
                                      const std::string& user);

// Keeps `progress` for the mailbox, replacing the file atomically (mode 0600).
Status saveImapProgress(const Environment& env, const std::string& url, const std::string& user,
                        const ImapProgress& progress);

}  // namespace postwick
