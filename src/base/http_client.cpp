#include "base/http_client.h"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/curl_setup.h"
#include "base/loopback.h"
#include "base/strings.h"

namespace postwick {
namespace {

// The largest answer body kept in memory.
constexpr size_t kMaxBody = 64 << 20;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

// The first of the variables that is set and not empty.
std::string firstEnv(const Environment& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (std::string value = env.variable(name); !value.empty()) return value;
  }
  return {};
}

bool isLoopback(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return host.ends_with(".localhost") || isLoopbackAddress(host);
}

// One part of a parsed address ("" when absent).
std::string urlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// The address as errors show it: without user information, query and fragment.
std::string displayUrl(CURLU* url) {
  CurlUrl copy(curl_url_dup(url));
  if (!copy) return "(address)";
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                         CURLUPART_FRAGMENT}) {
    curl_url_set(copy.get(), part, nullptr, 0);
  }
  return urlPart(copy.get(), CURLUPART_URL);
}

bool appendHeader(CurlList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (grown == nullptr) return false;  // the list is unchanged
  (void)list.release();
  list.reset(grown);
  return true;
}

struct BodySink {
  std::string* body;  // nullptr drops the bytes
  bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t n = size * count;
  if (sink->body == nullptr) return n;
  if (sink->body->size() + n > kMaxBody) {
    sink->tooLarge = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body->append(data, n);
  return n;
}

}  // namespace

ProxyChoice proxyFromEnvironment(const Environment& env, std::string_view scheme,
                                 std::string_view host) {
  ProxyChoice choice;
  choice.noProxy = firstEnv(env, {"NO_PROXY", "no_proxy"});
  if (isLoopback(host)) return choice;
  if (scheme == "https") {
    choice.proxy = firstEnv(env, {"HTTPS_PROXY", "https_proxy"});
  } else if (env.variable("REQUEST_METHOD").empty()) {
    choice.proxy = firstEnv(env, {"HTTP_PROXY", "http_proxy"});
  }
  return choice;
}

Result<HttpResponse> httpRequest(const Environment& env, const HttpRequest& request) {
  initCurlOnce();
  if (request.method != "GET" && request.method != "POST") {
    return fail(fmt::format("unsupported HTTP method {}", request.method));
  }

  // Parse first: an address that does not parse never reaches the network.
  CurlUrl url(curl_url());
  CurlHandle curl(curl_easy_init());
  if (!url || !curl) return fail("cannot set up the HTTP client");
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); rc != CURLUE_OK) {
    return fail(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
  }
  std::string scheme = urlPart(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return fail(fmt::format("unsupported protocol scheme \"{}\"", scheme));
  }
  std::string where = request.method + " " + displayUrl(url.get());
  ProxyChoice proxy = proxyFromEnvironment(env, scheme, urlPart(url.get(), CURLUPART_HOST));

  CurlList headers;
  for (const std::string& line : request.headers) {
    if (!appendHeader(headers, line.c_str())) return fail("cannot set up the HTTP client");
  }
  // An empty "Expect:" stops libcurl from waiting for "100 Continue" on big bodies.
  if (!appendHeader(headers, "Expect:")) return fail("cannot set up the HTTP client");

  HttpResponse response;
  BodySink sink{request.keepBody ? &response.body : nullptr};
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // threads of the service call this too
  // Set explicitly, even when empty, so libcurl reads no proxy variables itself.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
  trustEnvironmentRoots(env, h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode rc = curl_easy_perform(h);
  if (sink.tooLarge) return fail(fmt::format("{}: answer body larger than 64 MiB", where));
  if (rc != CURLE_OK) {
    std::string_view cause = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    return fail(fmt::format("{}: {}", where, cause));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (!request.followRedirects) {
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (location != nullptr) response.redirect = location;
  }
  return response;
}

std::string percentEncode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    bool unreserved = isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

}  // namespace postwick
