// What an incoming message is, as far as the sender of the original mail is
// concerned: a delivery report, a complaint, an auto-reply or something else,
// with what ties it to a sent message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace postwick {

enum class MessageKind {
  Report,     // a delivery status notification, standard or plain text
  Complaint,  // an abuse feedback report
  AutoReply,  // a vacation or other automatic answer: never a bounce
  Unknown,    // looks like a report about our mail, but says nothing usable
  Other,      // anything else
};

// One recipient a delivery report speaks of.
struct RecipientStatus {
  std::string action;     // lower case: failed, delayed, delivered, relayed, expanded
  std::string status;     // "5.1.1"; "" when the report gives none
  std::string recipient;  // the mailbox (Original-Recipient, else Final-Recipient)
  std::string reason;     // the diagnostic (see bounceReason)
};

struct Classification {
  MessageKind kind = MessageKind::Other;
  std::vector<RecipientStatus> recipients;  // Report only
  std::string complainant;                  // Complaint only: the mailbox complained of
  std::string token;                        // the tracking token it names; "" when none
  std::string reportId;                     // its Message-ID, else "sha256:" and its digest
};

// A diagnostic text as the record keeps it: without its type ("smtp;",
// "X-Postfix;"), white space folded to single blanks, at most 300 characters
// (whole UTF-8 characters).
std::string bounceReason(std::string_view diagnostic);

}  // namespace postwick
