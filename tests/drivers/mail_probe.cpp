// mail_probe: prepares one message from its arguments and streams it with
// the program's own composer and SMTP client. Prints "sent" or the error.
// With --messages N the message goes N times over one SMTP session.
//
//   mail_probe --host H --port N [--user U] [--password P] [--config-from A]
//              [--sender-name N] [--from A] [--to A]... [--bcc A]...
//              [--subject S] [--body B] [--body-file PATH] [--html H]
//              [--file PATH [--name N]]...
//              [--max-size N] [--connect-ms N] [--reply-ms N] [--final-ms N]
//              [--messages N]
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/random.h"
#include "mail/composer.h"
#include "mail/sizes.h"
#include "mail/smtp_delivery.h"
#include "mail/smtp_pipeline.h"
#include "mail/smtp_session.h"

using namespace postwick;

int main(int argc, char** argv) {
  Config config;
  SendRequest request;
  SmtpLimits limits;
  int messages = 0;  // 0: one message through doSMTP
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "missing value for " << flag << "\n";
      return 2;
    }
    std::string value = argv[++i];
    std::chrono::milliseconds ms(std::atoll(value.c_str()));
    if (flag == "--host")
      config.Host = value;
    else if (flag == "--port")
      config.Port = std::atoi(value.c_str());
    else if (flag == "--user")
      config.User = value;
    else if (flag == "--password")
      config.Password = value;
    else if (flag == "--config-from")
      config.From = value;
    else if (flag == "--sender-name")
      config.SenderName = value;
    else if (flag == "--from")
      request.From = value;
    else if (flag == "--to")
      request.To.push_back(value);
    else if (flag == "--bcc")
      request.Bcc.push_back(value);
    else if (flag == "--subject")
      request.Subject = value;
    else if (flag == "--body")
      request.Body = value;
    else if (flag == "--body-file") {
      // For bodies longer than one command-line argument may be.
      auto text = readFile(value);
      if (!text) {
        std::cerr << text.error().message() << "\n";
        return 2;
      }
      request.Body = *text;
    } else if (flag == "--html")
      request.HTML = value;
    else if (flag == "--file")
      request.Files.push_back({value, ""});
    else if (flag == "--name" && !request.Files.empty())
      request.Files.back().name = value;
    else if (flag == "--max-size")
      request.MaxSize = parseSize(value);
    else if (flag == "--connect-ms")
      limits.connect = ms;
    else if (flag == "--reply-ms")
      limits.reply = ms;
    else if (flag == "--final-ms")
      limits.finalReply = ms;
    else if (flag == "--messages")
      messages = std::atoi(value.c_str());
    else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  auto message = prepareMessage(config, request, ComposeEnv{std::time(nullptr), randomHex});
  Status sent = message ? Status() : Status(std::unexpected(message.error()));
  if (sent && messages == 0) {
    auto compose = [&](bool eightBitMime) {
      return prepareMessage(
          config, request,
          ComposeEnv{.now = std::time(nullptr), .random = randomHex, .eightBitMime = eightBitMime});
    };
    sent = doSMTP(config, request, compose, plainCredentials(config), limits);
  } else if (sent) {
    auto client = openSmtpClient(config, plainCredentials(config), limits);
    if (!client) sent = Status(std::unexpected(client.error()));
    std::vector<std::string> recipients = request.To;
    recipients.insert(recipients.end(), request.Bcc.begin(), request.Bcc.end());
    std::optional<SmtpPipeline> engine;
    if (client) engine.emplace(std::move(*client), Grouping::Lockstep);
    for (int n = 0; engine && sent && n < messages; ++n) {
      const OutgoingMessage outgoing{static_cast<std::size_t>(n),
                                     request.From.empty() ? config.From : request.From,
                                     recipients,
                                     &*message,
                                     {}};
      auto verdicts = engine->submit(outgoing);
      if (verdicts.empty()) verdicts = engine->flush();
      sent = verdicts.front().verdict;
    }
    if (engine) engine->quit();
  }
  if (!sent) {
    std::cout << sent.error().message() << "\n";
    return 1;
  }
  std::cout << "sent\n";
  return 0;
}
