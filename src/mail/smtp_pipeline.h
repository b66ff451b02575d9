// The one SMTP engine: a connection that carries a stream of messages, in as
// few round trips as the server allows, or in lockstep (one command, then its
// reply) for a single send. Every transaction's envelope, the RSET after a
// failed one, and the reading of every reply to them are here. With PIPELINING (RFC 2920) the data
// of one message, its final dot and the next message's MAIL, RCPT and DATA go out in one write, and
// the replies are matched to them in order: a steady stream of one-recipient messages costs one
// round trip each. A message with several recipients has its RCPT replies read before DATA, so that
// a refused recipient fails it before any of its data is sent. With CHUNKING (RFC 3030) BDAT
// carries the data, without dot-stuffing: a message of one chunk right after the envelope when
// pipelining allows, a larger one chunk by chunk, each after the replies to all before it. Without
// either, every command waits for its reply. MAIL carries SIZE, BODY and SMTPUTF8 as
// mail_parameters.h says, and a message the server cannot take is refused
// before its MAIL.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "mail/mail_parameters.h"
#include "mail/message_stream.h"
#include "mail/smtp_client.h"

namespace postwick {

// A recipient the server refused at RCPT, with its reply as the error.
struct RecipientRefusal {
  std::string recipient;
  Error error;  // "rcpt %s: <reply>"
};

// A message to send; `Message` must stay valid until its verdict is given.
struct OutgoingMessage {
  std::size_t tag = 0;  // the caller's name for it, given back with its verdict
  std::string from;
  std::vector<std::string> recipients;
  const MessageSource* message = nullptr;
  std::string envelopeId{};  // with DSN offered, RET=HDRS ENVID= and NOTIFY; "": none
  SendProgress progress{};   // told how the data goes out; may be empty
  // A recipient refused by a reply other than 421 leaves the others to go
  // on (their replies are read before DATA); the message fails only when
  // none is accepted, with the first refusal.
  bool acceptSome = false;
};

// What became of a message. The errors carry the step's prefix ("from",
// "rcpt %s", "data", "rset", "write"), also when the connection failed while
// its reply was awaited; the verdict on the data comes back unprefixed, as
// does a refusal before MAIL (mail_parameters.h) and a failure to read the
// message.
struct MessageVerdict {
  std::size_t tag = 0;
  Status verdict;                           // none: the server accepted the message
  bool lost = false;                        // the connection failed before the server's answer came
  bool dataSent = false;                    // the end of the data had been sent when it was lost
  std::vector<RecipientRefusal> refused{};  // with acceptSome: the recipients refused
};

struct PipelinedCommand;

// How commands go: grouped as the server's PIPELINING and CHUNKING allow,
// or one at a time with DATA whatever the server offers (a single send).
enum class Grouping { AsOffered, Lockstep };

class SmtpPipeline {
 public:
  explicit SmtpPipeline(smtpClient client, Grouping grouping = Grouping::AsOffered);

  // Sends the data of the message whose DATA is open (if any) and the
  // envelope of `next`, and opens next's data; with CHUNKING, next is sent
  // whole. Gives the verdicts this settles, oldest first: the open message's,
  // and next's when it failed or, with CHUNKING, was answered.
  std::vector<MessageVerdict> submit(const OutgoingMessage& next);

  // Sends the data of the message whose DATA is open and gives its verdict.
  std::vector<MessageVerdict> flush();

  // False once the connection failed or the server closed it (421): a new
  // session is needed.
  bool usable() const { return usable_; }
  bool pipelining() const { return pipelining_; }
  // What the server offers for a message, as its EHLO answer said.
  const ServerOffer& offer() const { return offer_; }
  bool chunking() const { return chunking_; }

  // QUIT and close; any open message must have been flushed.
  void quit();

 private:
  // Streams the open message's data but its last bytes, and gives those with
  // the final dot; or its verdict when the write failed, a file could not be
  // read, or the server closed the connection before the end.
  std::variant<std::string, MessageVerdict> openData();
  // Writes the open message's `tail` and reads the verdict on its data.
  MessageVerdict endOpen(std::string_view tail);
  MessageVerdict readOpenVerdict();
  // Gives `next` its envelope (after `tail`, in the same write when
  // pipelining) and opens its DATA, reading the open message's verdict into
  // `verdicts` on the way. Next's verdict, or nullopt when its DATA is open.
  std::optional<MessageVerdict> sendEnvelope(const OutgoingMessage& next,
                                             std::vector<PipelinedCommand> commands,
                                             std::string_view tail,
                                             std::vector<MessageVerdict>& verdicts);
  MessageVerdict lost(std::size_t tag, Error error, bool dataSent = false);
  std::vector<MessageVerdict> submitNext(const OutgoingMessage& next);
  std::vector<MessageVerdict> flushOpen();
  // Gives each verdict the recipients refused in its message (acceptSome).
  std::vector<MessageVerdict> withRefusals(std::vector<MessageVerdict> verdicts);

  smtpClient client_;
  ServerOffer offer_;
  bool pipelining_ = false;
  bool chunking_ = false;
  bool usable_ = true;
  bool reset_ = false;  // a failed transaction may be left open: RSET first
  std::optional<OutgoingMessage> open_;
  std::map<std::size_t, std::vector<RecipientRefusal>> refused_;  // by tag, verdict owed
};

}  // namespace postwick
