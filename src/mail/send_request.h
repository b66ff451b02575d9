// What the send road (send/send_road.h) hands to delivery: one message and its envelope.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"

namespace postwick {

// One file to attach: where to read it, and the name the recipient sees
// (normally baseName(Path); the HTTP endpoint passes the upload's own name).
struct Attachment {
  std::string path;
  std::string name;
  std::int64_t size = 0;  // bytes, as checked before the send; for the record
};

struct SendRequest {
  std::vector<std::string> To;   // header and first envelope recipients
  std::vector<std::string> Cc;   // header and envelope recipients after To
  std::vector<std::string> Bcc;  // envelope only, never in a header
  std::string ReplyTo;           // empty: no Reply-To header
  std::string Subject;
  std::string Body;  // plain text, copied unchanged
  std::string HTML;  // copied unchanged
  std::vector<Attachment> Files;
  std::int64_t MaxSize = 0;   // per-file limit in bytes; 0 or less: none
  std::string From;           // empty: the configured sender
  std::string WebhookURL;     // carried for the caller only
  std::string TrackingToken;  // carried for the caller only
  std::string Batch;          // the batch send's id, for the record; empty: none
  // Further header lines, after Message-ID, in order (List-Unsubscribe).
  std::vector<std::pair<std::string, std::string>> Headers;
  std::vector<std::string> Links;  // the tracked links' addresses, for the record
};

// The sender of `request`: its From, or the configuration's when it has none.
inline const std::string& senderAddress(const Config& config, const SendRequest& request) {
  return request.From.empty() ? config.From : request.From;
}

}  // namespace postwick
