// The delivery of a batch over one SMTP connection at a time: messages are
// composed and handed to an SmtpPipeline, which pipelines them when the
// server allows, so a message's verdict may come only with the next one.
// The connection is opened on demand and given up when it fails or the
// server closes it; the caller decides what becomes of the messages.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "base/environment.h"
#include "base/error.h"
#include "config/config.h"
#include "mail/message_stream.h"
#include "mail/send_request.h"
#include "mail/smtp_client.h"
#include "mail/smtp_pipeline.h"

namespace postwick {

class SessionDelivery {
 public:
  // `env` (time and random source of the composer) must outlive the delivery.
  explicit SessionDelivery(const Environment& env) : SessionDelivery(env, sendLimits(env)) {}
  SessionDelivery(const Environment& env, SmtpLimits limits) : env_(env), limits_(limits) {}

  // Whether a usable connection is open.
  bool connected() const { return pipeline_ && pipeline_->usable(); }

  // Opens a connection with `config` (connect, TLS, AUTH); the errors are
  // openSmtpClient's.
  Status open(const Config& config);

  // Composes `request` and hands it to the connection as message `tag`. The
  // verdicts this settles (see SmtpPipeline::submit); a message that cannot
  // be composed gets its error as its verdict, with nothing sent.
  std::vector<MessageVerdict> submit(std::size_t tag, const Config& config,
                                     const SendRequest& request);

  // Ends the message whose verdict is still owed, if any.
  std::vector<MessageVerdict> flush();
  bool owesVerdict() const { return !messages_.empty(); }
  // Whether the server takes pipelined commands (RFC 2920).
  bool pipelining() const { return pipeline_ && pipeline_->pipelining(); }

  // Messages handed to this connection.
  std::size_t messages() const { return count_; }

  // Flushes, ends the connection with QUIT, and gives the verdicts flushed.
  std::vector<MessageVerdict> quit();

 private:
  std::vector<MessageVerdict> settled(std::vector<MessageVerdict> verdicts);

  const Environment& env_;
  SmtpLimits limits_;
  std::optional<SmtpPipeline> pipeline_;
  std::map<std::size_t, MessageSource> messages_;  // composed, verdict owed
  std::size_t count_ = 0;
};

}  // namespace postwick
