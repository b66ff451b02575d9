// Open and bounce tracking: every send carries a token that names its record in
// the sent log; an HTML body carries a pixel whose address holds the token.
#pragma once

#include <string>
#include <string_view>

#include "base/environment.h"
#include "base/error.h"
#include "base/random.h"
#include "records/sent_log.h"

namespace postwick {

// 32 lower-case hex digits from 16 random bytes. Fails when the kernel's random
// source cannot deliver.
Result<std::string> generateTrackingToken(const RandomHexSource& random);

// Where recipients reach the service when no tracking address is configured:
// its default address on the local machine, whatever port it was given.
inline constexpr std::string_view kLocalServiceBase = "http://localhost:5090";

// The base of every address a recipient follows: the configured tracking
// address without trailing slashes, or kLocalServiceBase when it is empty.
std::string publicBase(std::string_view trackingUrl);

// The HTML with the open pixel (at `base`/track/open/`token`) inserted before
// the first closing body tag (any letter case), followed by a line feed;
// appended when there is no such tag.
std::string injectOpenPixel(std::string_view html, std::string_view token,
                            std::string_view base = kLocalServiceBase);

// `html` with `addition` and a line feed before the first closing body tag
// (any letter case), or `addition` appended when there is none.
std::string insertBeforeBodyEnd(std::string_view html, std::string_view addition);

// Counts one open (or bounce) on the first record whose token equals `token`,
// at env's time: one line appended to the journal, on disk before it returns,
// under the log's lock. True when such a record was found, whether or not the
// write succeeded; a log that cannot be loaded or a token no record carries
// gives false and writes nothing. The service keeps its tokens in memory
// instead (sent_log_group_commit.h); this reads the whole history.
bool recordOpen(const Environment& env, std::string_view token);
bool recordBounce(const Environment& env, std::string_view token);

}  // namespace postwick
