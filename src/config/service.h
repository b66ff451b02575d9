// Where the account service is, as the build settings give it.
#pragma once

#include <string>
#include <string_view>

namespace postwick {

// The prefix of live API keys that the service hands out; shown in messages only.
inline constexpr std::string_view kLiveKeyPrefix = "tvm_live_";

// The service's host name: serviceBaseURL without its scheme, port and path.
std::string serviceHost();

// The headers every authenticated service request carries.
std::string bearerHeader(std::string_view apiKey);

}  // namespace postwick
