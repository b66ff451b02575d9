/*
 * Turns the extensions a server announced into plain flags, then uses those flags both to refuse a
 * message before MAIL and to build the parameter text for MAIL and RCPT. The check has to run
 * first: the builder leaves SMTPUTF8 out when it is not offered, even for an address that needs
 * it, and does not compare the size with the limit. Refusals are ordinary errors whose code
 * carries a category of their own, so callers can tell them from other failures.
 */
#include "mail/mail_parameters.h"

#include <charconv>

#include <fmt/format.h>

#include "mail/sizes.h"

namespace postwick {
namespace {

bool anyNeedsSmtpUtf8(std::string_view from, const std::vector<std::string>& recipients) {
  if (needsSmtpUtf8(from)) return true;
  for (const std::string& to : recipients) {
    if (needsSmtpUtf8(to)) return true;
  }
  return false;
}

Error refusal(Refusal kind, std::string text) {
  return Error(std::move(text), std::error_code(static_cast<int>(kind), refusalCategory()));
}

}  // namespace

ServerOffer serverOffer(const smtpClient& client) {
  ServerOffer offer;
  offer.eightBitMime = client.Extension("8BITMIME").has_value();
  offer.smtpUtf8 = client.Extension("SMTPUTF8").has_value();
  offer.auth = client.Extension("AUTH").has_value();
  offer.dsn = client.Extension("DSN").has_value();
  if (auto size = client.Extension("SIZE")) {
    offer.size = true;
    // A limit that is no number counts as none: the server still checks.
    std::uint64_t limit = 0;
    auto [end, error] = std::from_chars(size->data(), size->data() + size->size(), limit);
    // The number must fill the whole parameter: "1000" sets the limit, while an empty text, "10x"
    // or a value beyond 64 bits leaves it at 0, which means no limit.
    if (error == std::errc() && end == size->data() + size->size()) offer.sizeLimit = limit;
  }
  return offer;
}

const std::error_category& refusalCategory() {
  struct Category : std::error_category {
    const char* name() const noexcept override { return "refused before sending"; }
    std::string message(int code) const override {
      return fmt::format("refused before sending ({})", code);
    }
  };
  // Categories compare by address, so one static object must serve both the code that makes a
  // refusal and isRefusal.
  static const Category category;
  return category;
}

bool isRefusal(const Error& error) {
  return error.code().category() == refusalCategory();
}

Error noSignInOffered() {
  return refusal(Refusal::NoAuth,
                 "the server offers no sign-in (AUTH); leave the user name and password "
                 "empty to send without one");
}

bool needsSmtpUtf8(std::string_view address) {
  const std::size_t at = address.rfind('@');
  // Without an "@", rfind gives npos and the whole text is checked as a local part.
  for (char c : address.substr(0, at)) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

Status checkBeforeMail(const ServerOffer& offer, std::uint64_t wireSize, std::string_view from,
                       const std::vector<std::string>& recipients) {
  // A size equal to the limit still passes.
  if (offer.sizeLimit > 0 && wireSize > offer.sizeLimit) {
    return fail(refusal(Refusal::TooLarge,
                        fmt::format("the message is {}; the server takes at most {}",
                                    formatBytes(static_cast<std::int64_t>(wireSize)),
                                    formatBytes(static_cast<std::int64_t>(offer.sizeLimit)))));
  }
  if (!offer.smtpUtf8) {
    // The sender is checked ahead of the recipients, and the first address that needs SMTPUTF8 is
    // the one named in the error.
    std::vector<std::string_view> addresses{from};
    addresses.insert(addresses.end(), recipients.begin(), recipients.end());
    for (std::string_view address : addresses) {
      if (needsSmtpUtf8(address)) {
        return fail(
            refusal(Refusal::NeedsSmtpUtf8,
                    fmt::format("the server does not accept the non-ASCII address {} (no SMTPUTF8)",
                                address)));
      }
    }
  }
  return {};
}

std::string mailParameters(const ServerOffer& offer, std::uint64_t wireSize, std::string_view from,
                           const std::vector<std::string>& recipients,
                           std::string_view envelopeId) {
  std::string parameters;
  if (offer.size) parameters += fmt::format(" SIZE={}", wireSize);
  if (offer.eightBitMime) parameters += " BODY=8BITMIME";
  if (offer.smtpUtf8 && anyNeedsSmtpUtf8(from, recipients)) parameters += " SMTPUTF8";
  if (offer.dsn && !envelopeId.empty()) parameters += fmt::format(" RET=HDRS ENVID={}", envelopeId);
  return parameters;
}

std::string rcptParameters(const ServerOffer& offer, std::string_view envelopeId) {
  return offer.dsn && !envelopeId.empty() ? " NOTIFY=FAILURE,DELAY" : "";
}

}  // namespace postwick
