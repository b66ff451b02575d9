#include "send/shared_limit.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/strings.h"
#include "send/rate_limit_seed.h"

namespace postwick {
namespace {

// The first line of a file that has been started; one without it is seeded
// from the sent log first.
constexpr std::string_view kHeader = "postwick sends of the last hour\n";

// The key as the file names it: the key itself may hold an API key.
std::string keyDigest(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < 16 && i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

struct Admission {
  std::time_t at = 0;
  std::string key;  // its digest
};

// The admissions of a file's text; a line that does not read (a write cut
// off) is passed over.
std::vector<Admission> readAdmissions(std::string_view text) {
  std::vector<Admission> admissions;
  for (std::string_view line : split(text.substr(kHeader.size()), '\n')) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    Admission admission;
    auto [end, error] = std::from_chars(line.data(), line.data() + blank, admission.at);
    if (error != std::errc() || end != line.data() + blank) continue;
    admission.key = std::string(line.substr(blank + 1));
    if (admission.key.empty()) continue;
    admissions.push_back(std::move(admission));
  }
  return admissions;
}

Result<std::string> readAll(int fd, const std::string& path) {
  std::string text;
  char buffer[65536];
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno("reading " + path, errno));
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
}

// `fd`'s offset is still at the start: the file was only read with pread.
Status replaceAll(int fd, const std::string& text, const std::string& path) {
  if (::ftruncate(fd, 0) != 0) return fail(Error::fromErrno("truncating " + path, errno));
  return writeAll(fd, text, "writing " + path);
}

// The file's failure, or Allow's verdict over the shared times; without
// `admit` the times are only read into the limiter, and nothing is written.
Result<Status> counted(const Environment& env, RateLimiter& limiter, std::string_view key,
                       bool admit) {
  if (Status made = makeDirs(env.stateDir, 0700); !made) return fail(made.error());
  const std::string path = sharedLimitPath(env);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("opening " + path, errno));
  // Every process and thread takes its own open file, so the lock keeps
  // the threads of one process apart as well.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(Error::fromErrno("locking " + path, errno));
  }
  auto text = readAll(fd.get(), path);
  if (!text) return fail(text.error());

  const std::time_t now = env.now();
  const std::string ours = keyDigest(key);
  std::vector<Admission> others;
  std::vector<std::time_t> times;
  {
    std::lock_guard lock(limiter.mu);
    limiter.sends.erase(std::string(key));
  }
  if (!text->starts_with(kHeader)) {
    // A log that cannot be read counts nothing: the send itself reports a
    // broken log when it records.
    (void)seedFromSentLog(env, limiter, key);
  } else {
    for (Admission& admission : readAdmissions(*text)) {
      if (now - admission.at >= limiter.window.count()) continue;
      if (admission.key == ours) {
        times.push_back(admission.at);
      } else {
        others.push_back(std::move(admission));
      }
    }
    seedWithAttempts(limiter, key, times, now);
  }
  if (!admit) return Status();
  Status allowed = Allow(limiter, key);

  // What stays counted: the others' admissions, and this key's as the
  // limiter holds them now, on the wall clock.
  std::string written(kHeader);
  for (const Admission& admission : others)
    written += fmt::format("{} {}\n", admission.at, admission.key);
  {
    std::lock_guard lock(limiter.mu);
    const SteadyTime steadyNow = limiter.now();
    if (auto it = limiter.sends.find(key); it != limiter.sends.end()) {
      for (SteadyTime at : it->second) {
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(steadyNow - at).count();
        written += fmt::format("{} {}\n", now - age, ours);
      }
    }
  }
  if (Status stored = replaceAll(fd.get(), written, path); !stored) return fail(stored.error());
  return allowed;
}

}  // namespace

std::string sharedLimitPath(const Environment& env) {
  return joinPath({env.stateDir, "sends-last-hour"});
}

Status admitShared(const Environment& env, RateLimiter& limiter, std::string_view key) {
  if (limiter.limit <= 0) return {};
  auto verdict = counted(env, limiter, key, true);
  if (!verdict) return fail(verdict.error().wrap("counting the sends of the last hour"));
  return *verdict;
}

Status loadShared(const Environment& env, RateLimiter& limiter, std::string_view key) {
  if (limiter.limit <= 0) return {};
  auto read = counted(env, limiter, key, false);
  if (!read) return fail(read.error().wrap("counting the sends of the last hour"));
  return {};
}

}  // namespace postwick
