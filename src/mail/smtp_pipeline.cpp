#include "mail/smtp_pipeline.h"

#include <functional>
#include <variant>

#include <fmt/format.h>

#include "mail/mail_parameters.h"
#include "mail/wire_size.h"

namespace postwick {

struct PipelinedCommand {
  std::string line;    // with CR LF
  std::string prefix;  // of its error; none for the verdict on the data
  int expected = 250;
  bool rcpt = false;      // 251 accepts too
  std::string recipient;  // of a RCPT
};

namespace {

// Output is gathered up to this size before it is written.
constexpr std::size_t kWriteBlock = 256 * 1024;
// The content of a BDAT chunk but the last; each costs a round trip.
constexpr std::size_t kChunkBytes = 1024 * 1024;

// What the replies to a group of commands said: the first failure, whether
// that failure is the connection's, and whether DATA was answered with 354.
struct GroupResult {
  std::optional<Error> failure;
  bool lost = false;
  bool dataOpen = false;
  // With OutgoingMessage::acceptSome: the recipients refused (but by 421),
  // which leave the rest to go on, and how many were accepted.
  bool acceptSome = false;
  std::size_t accepted = 0;
  std::vector<RecipientRefusal> refused;
};

// With acceptSome, a message none of whose recipients was accepted fails
// with the first refusal.
void requireARecipient(GroupResult& result) {
  if (result.acceptSome && !result.failure && result.accepted == 0 && !result.refused.empty()) {
    result.failure = result.refused.front().error;
  }
}

// Reads the reply to `command` into `result`. True when no more replies
// should be read: the connection is lost or closing (421), or, without
// pipelining, the command was refused.
bool readReply(smtpClient& client, const PipelinedCommand& command, bool pipelining, bool& usable,
               GroupResult& result) {
  auto reply = client.ReadReply(command.prefix.empty());
  if (!reply) {
    usable = false;
    if (!result.failure) {
      result.failure = command.prefix.empty() ? reply.error() : reply.error().wrap(command.prefix);
      result.lost = true;
    }
    return true;
  }
  const bool ok = reply->code == command.expected || (command.rcpt && reply->code == 251);
  if (command.expected == 354 && reply->code == 354) result.dataOpen = true;
  if (command.rcpt) reply->recipient = command.recipient;
  if (command.rcpt && ok) ++result.accepted;
  if (command.rcpt && !ok && result.acceptSome && reply->code != 421 && !result.failure) {
    result.refused.push_back({command.recipient, replyError(*reply).wrap(command.prefix)});
    return false;
  }
  if (!ok && !result.failure) {
    Error error = replyError(*reply);
    result.failure = command.prefix.empty() ? error : error.wrap(command.prefix);
  }
  if (reply->code == 421) usable = false;
  return reply->code == 421 || (!ok && !pipelining);
}

// Sends `commands`, all in one write after `lead` when pipelining, and reads
// their replies in order. With pipelining, `between` runs after the write and
// before the replies (it reads what the lead is owed); an error from it means
// the connection went, and nothing more is read. With `acceptSome` a refused
// recipient leaves the rest to go on (GroupResult::refused).
GroupResult exchange(smtpClient& client, bool pipelining, bool& usable,
                     const std::vector<PipelinedCommand>& commands, std::string_view lead = {},
                     const std::function<std::optional<Error>()>& between = {},
                     bool acceptSome = false) {
  GroupResult result;
  result.acceptSome = acceptSome;
  auto lostWith = [&](const Error& error) {
    usable = false;
    result.failure = error;
    result.lost = true;
    return result;
  };
  if (pipelining) {
    std::string wire(lead);
    for (const PipelinedCommand& command : commands) wire += command.line;
    if (Status written = client.SendRaw(wire); !written) return lostWith(written.error());
    if (between) {
      if (auto gone = between()) return lostWith(*gone);
    }
  }
  for (const PipelinedCommand& command : commands) {
    if (!pipelining) {
      if (Status written = client.SendRaw(command.line); !written) {
        return lostWith(written.error());
      }
    }
    if (readReply(client, command, pipelining, usable, result)) break;
  }
  return result;
}

// The envelope's commands, or the error of an address that cannot be sent
// or of a message the server cannot take (checkBeforeMail), before any of it
// is sent.
Result<std::vector<PipelinedCommand>> envelopeCommands(const ServerOffer& offer, bool reset,
                                                       const OutgoingMessage& next,
                                                       std::uint64_t size) {
  if (Status fits = checkBeforeMail(offer, size, next.from, next.recipients); !fits) {
    return fail(fits.error());
  }
  std::vector<PipelinedCommand> commands;
  if (reset) commands.push_back({"RSET\r\n", "rset", 250, false, {}});
  auto mail = smtpClient::MailLine(
      next.from, mailParameters(offer, size, next.from, next.recipients, next.envelopeId));
  if (!mail) return fail(mail.error().wrap("from"));
  commands.push_back({std::move(*mail), "from", 250, false, {}});
  for (const std::string& to : next.recipients) {
    auto rcpt = smtpClient::RcptLine(to, rcptParameters(offer, next.envelopeId));
    if (!rcpt) return fail(rcpt.error().wrap(fmt::format("rcpt {}", to)));
    commands.push_back({std::move(*rcpt), fmt::format("rcpt {}", to), 250, true, to});
  }
  return commands;
}

MessageVerdict verdictOf(std::size_t tag, const GroupResult& result, bool dataSent = false) {
  if (!result.failure) return MessageVerdict{tag, {}, false, dataSent};
  return MessageVerdict{tag, fail(*result.failure), result.lost, dataSent};
}

// The envelope and the message as BDAT chunks (RFC 3030): the content as it
// is, line ends made CR LF, in chunks of kChunkBytes, the last one marked
// LAST. A server that refuses a chunk has already read it by its length, but
// it would read whatever follows as commands: so only a message of one chunk
// goes before any reply is read (with its envelope, when pipelining and one
// recipient allow), and every further chunk waits for the 250s owed before
// it. After a refusal nothing more of the message is sent.
MessageVerdict sendChunked(smtpClient& client, bool pipelining, bool& usable,
                           std::vector<PipelinedCommand> envelope, const OutgoingMessage& next,
                           std::vector<RecipientRefusal>& refusedRecipients) {
  GroupResult result;
  std::vector<PipelinedCommand> owed;  // sent, their replies not read yet
  std::string wire;
  if (pipelining && next.recipients.size() == 1 && !next.acceptSome) {
    for (const PipelinedCommand& command : envelope) wire += command.line;
    owed = std::move(envelope);
  } else {
    result = exchange(client, pipelining, usable, envelope, {}, {}, next.acceptSome);
    requireARecipient(result);
    refusedRecipients = std::move(result.refused);
    if (result.failure) return verdictOf(next.tag, result);
  }
  bool dataSent = false;
  bool refused = false;  // a reply owed before a further chunk was no 250
  std::optional<Error> writeError;
  DotStuffer lineEnds(false);
  std::string held;
  std::string piece;
  auto send = [&](std::string_view bytes) -> Status {
    if (Status written = client.SendRaw(bytes); !written) {
      writeError = written.error();
      return written;
    }
    return {};
  };
  auto emit = [&](std::string_view content, bool last) -> Status {
    PipelinedCommand bdat{fmt::format("BDAT {}{}\r\n", content.size(), last ? " LAST" : ""),
                          last ? "" : "data",
                          250,
                          false,
                          {}};
    wire += bdat.line;
    owed.push_back(std::move(bdat));
    if (last && client.PeerClosed()) {
      // Closed before the last chunk went: the message cannot have been taken.
      writeError = Error("connection closed by the server");
      return fail(*writeError);
    }
    // A small chunk goes in the same write as its command.
    if (content.size() < kWriteBlock) {
      wire += content;
      content = {};
    }
    if (Status written = send(wire); !written) return written;
    wire.clear();
    if (!content.empty()) {
      if (Status written = send(content); !written) return written;
    }
    dataSent = last;
    if (last) return {};
    for (const PipelinedCommand& command : owed) {
      if (readReply(client, command, true, usable, result)) break;
    }
    owed.clear();
    if (result.failure) {
      refused = true;
      return fail("refused");
    }
    return {};
  };
  Status streamed = streamMessage(*next.message, [&](std::string_view bytes) -> Status {
    piece.clear();
    lineEnds.transform(bytes, piece);
    held += piece;
    // At least one byte stays held, so that the last chunk is never empty.
    if (held.size() <= kChunkBytes) return {};
    Status emitted = emit(std::string_view(held).substr(0, kChunkBytes), false);
    held.erase(0, kChunkBytes);
    return emitted;
  });
  if (streamed) {
    lineEnds.finish(held);
    streamed = emit(held, true);
  }
  if (writeError) {
    usable = false;
    return MessageVerdict{next.tag, fail(writeError->wrap("write")), true, false};
  }
  if (refused) return verdictOf(next.tag, result);
  if (!streamed) {
    // A file could not be read: closing before the last chunk makes the
    // server drop what it received.
    client.Close();
    usable = false;
    return MessageVerdict{next.tag, streamed, false, false};
  }
  for (const PipelinedCommand& command : owed) {
    if (readReply(client, command, true, usable, result)) break;
  }
  return verdictOf(next.tag, result, dataSent);
}

}  // namespace

SmtpPipeline::SmtpPipeline(smtpClient client, Grouping grouping)
    : client_(std::move(client)),
      offer_(serverOffer(client_)),
      pipelining_(grouping == Grouping::AsOffered && client_.Extension("PIPELINING").has_value()),
      chunking_(grouping == Grouping::AsOffered && client_.Extension("CHUNKING").has_value()) {}

MessageVerdict SmtpPipeline::lost(std::size_t tag, Error error, bool dataSent) {
  usable_ = false;
  return MessageVerdict{tag, fail(std::move(error)), true, dataSent};
}

std::variant<std::string, MessageVerdict> SmtpPipeline::openData() {
  DotStuffer stuffer;
  std::string buffer;
  std::optional<Error> writeError;
  const SendProgress& progress = open_->progress;
  const std::size_t total = progress ? messageSize(*open_->message) : 0;
  std::size_t streamedBytes = 0;
  // What is held never outgrows one block: a piece, stuffed, takes at most
  // twice its size, and what is held goes out before a piece could overflow it.
  buffer.reserve(kWriteBlock);
  Status streamed = streamMessage(*open_->message, [&](std::string_view bytes) -> Status {
    if (buffer.size() + 2 * bytes.size() > kWriteBlock) {
      Status written = client_.SendRaw(buffer);
      buffer.clear();
      if (!written) {
        writeError = written.error();
        return written;
      }
      if (progress) progress(streamedBytes, total);
    }
    stuffer.transform(bytes, buffer);
    streamedBytes += bytes.size();
    return {};
  });
  const std::size_t tag = open_->tag;
  if (writeError) {
    open_.reset();
    return lost(tag, writeError->wrap("write"));
  }
  if (!streamed) {
    // A file could not be read: closing without the final dot makes the
    // server drop what it received.
    open_.reset();
    client_.Close();
    usable_ = false;
    return MessageVerdict{tag, streamed, false, false};
  }
  if (client_.PeerClosed()) {
    // Gone before the final dot: the server cannot have taken the message.
    open_.reset();
    return lost(tag, Error("connection closed by the server before the end of the data"));
  }
  stuffer.finish(buffer);
  // The rest goes with the final dot: told as sent once it is handed over.
  if (progress) progress(total, total);
  return buffer;
}

MessageVerdict SmtpPipeline::readOpenVerdict() {
  const std::size_t tag = open_->tag;
  open_.reset();
  auto reply = client_.ReadReply(true);
  if (!reply) return lost(tag, reply.error(), true);
  if (reply->code == 250) return MessageVerdict{tag, {}, false, true};
  if (reply->code == 421) usable_ = false;
  return MessageVerdict{tag, fail(replyError(*reply)), false, true};
}

MessageVerdict SmtpPipeline::endOpen(std::string_view tail) {
  if (Status written = client_.SendRaw(tail); !written) {
    // The final dot may have reached the server.
    const std::size_t tag = open_->tag;
    open_.reset();
    return lost(tag, written.error().wrap("write"), true);
  }
  return readOpenVerdict();
}

std::vector<MessageVerdict> SmtpPipeline::withRefusals(std::vector<MessageVerdict> verdicts) {
  for (MessageVerdict& verdict : verdicts) {
    auto found = refused_.find(verdict.tag);
    if (found == refused_.end()) continue;
    verdict.refused = std::move(found->second);
    refused_.erase(found);
  }
  return verdicts;
}

std::vector<MessageVerdict> SmtpPipeline::flush() {
  return withRefusals(flushOpen());
}

std::vector<MessageVerdict> SmtpPipeline::submit(const OutgoingMessage& next) {
  return withRefusals(submitNext(next));
}

std::vector<MessageVerdict> SmtpPipeline::flushOpen() {
  std::vector<MessageVerdict> verdicts;
  if (!open_) return verdicts;
  auto tail = openData();
  if (auto* failed = std::get_if<MessageVerdict>(&tail)) {
    verdicts.push_back(std::move(*failed));
  } else {
    verdicts.push_back(endOpen(std::get<std::string>(tail)));
  }
  return verdicts;
}

std::vector<MessageVerdict> SmtpPipeline::submitNext(const OutgoingMessage& next) {
  std::vector<MessageVerdict> verdicts;
  auto lostToo = [&] {
    verdicts.push_back(lost(next.tag, verdicts.back().verdict.error()));
    return verdicts;
  };
  if (!usable_) {
    verdicts.push_back(lost(next.tag, Error("the connection is closed")));
    return verdicts;
  }
  std::string tail;  // the open message's last bytes and final dot
  if (open_) {
    auto data = openData();
    if (auto* failed = std::get_if<MessageVerdict>(&data)) {
      verdicts.push_back(std::move(*failed));
      return lostToo();
    }
    tail = std::move(std::get<std::string>(data));
    // With pipelining the tail goes out with next's envelope.
    if (!pipelining_) {
      verdicts.push_back(endOpen(tail));
      tail.clear();
      if (!usable_) return lostToo();
    }
  }
  // Only SIZE asks for the size, which counts every byte of the message.
  const std::uint64_t size = offer_.size ? wireSize(*next.message) : 0;
  auto commands = envelopeCommands(offer_, reset_, next, size);
  if (!commands) {
    // Nothing of next is sent; the open message still needs its end.
    if (open_) {
      verdicts.push_back(endOpen(tail));
      if (!usable_) return lostToo();
    }
    verdicts.push_back(MessageVerdict{next.tag, fail(commands.error()), false, false});
    return verdicts;
  }
  if (auto verdict = sendEnvelope(next, std::move(*commands), tail, verdicts)) {
    verdicts.push_back(std::move(*verdict));
  }
  return verdicts;
}

std::optional<MessageVerdict> SmtpPipeline::sendEnvelope(const OutgoingMessage& next,
                                                         std::vector<PipelinedCommand> commands,
                                                         std::string_view tail,
                                                         std::vector<MessageVerdict>& verdicts) {
  reset_ = true;  // until the transaction has ended
  if (chunking_) {
    // CHUNKING never leaves a message open.
    MessageVerdict verdict =
        sendChunked(client_, pipelining_, usable_, std::move(commands), next, refused_[next.tag]);
    reset_ = !verdict.verdict;
    return verdict;
  }
  // Several recipients: their replies come before DATA, so that a refused
  // one leaves the message unsent.
  // So do they when some may be refused and the rest go on.
  const bool dataApart = (pipelining_ && next.recipients.size() != 1) || next.acceptSome;
  if (!dataApart) commands.push_back({"DATA\r\n", "data", 354, false, {}});
  auto readOpen = [&]() -> std::optional<Error> {
    if (!open_) return std::nullopt;
    verdicts.push_back(readOpenVerdict());
    if (usable_) return std::nullopt;
    const Status& verdict = verdicts.back().verdict;
    return verdict ? Error("connection closed by the server") : verdict.error();
  };
  GroupResult result =
      exchange(client_, pipelining_, usable_, commands, tail, readOpen, next.acceptSome);
  requireARecipient(result);
  if (!result.refused.empty()) refused_[next.tag] = std::move(result.refused);
  if (open_) {
    // The write with the final dot failed: the dot may have reached the server.
    const std::size_t tag = open_->tag;
    open_.reset();
    verdicts.push_back(MessageVerdict{tag, fail(*result.failure), true, true});
  }
  if (!result.failure && dataApart) {
    result = exchange(client_, pipelining_, usable_, {{"DATA\r\n", "data", 354, false, {}}});
  }
  if (!result.failure) {
    open_ = next;
    reset_ = false;
    return std::nullopt;
  }
  if (result.dataOpen && usable_) {
    // DATA was accepted although the envelope was refused (RFC 2920 3.1):
    // an empty message ends it, and its verdict does not matter.
    if (!client_.SendRaw(".\r\n") || !client_.ReadReply(true)) usable_ = false;
  }
  return verdictOf(next.tag, result);
}

void SmtpPipeline::quit() {
  if (usable_) (void)client_.Quit();
  client_.Close();
  usable_ = false;
}

}  // namespace postwick
