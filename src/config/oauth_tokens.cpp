#include "config/oauth_tokens.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/json_record.h"

namespace postwick {
namespace {

constexpr JsonField<OAuthTokens> kTokenFields[] = {
    {"provider", &OAuthTokens::provider},          {"user", &OAuthTokens::user},
    {"token_url", &OAuthTokens::tokenURL},         {"client_id", &OAuthTokens::clientID},
    {"client_secret", &OAuthTokens::clientSecret}, {"scope", &OAuthTokens::scope},
    {"access_token", &OAuthTokens::accessToken},   {"refresh_token", &OAuthTokens::refreshToken},
    {"expires_at", &OAuthTokens::expiresAt},
};

constexpr RecordShape kTokenShape{
    .list = false, .listName = "", .recordName = "the sign-in of type object", .numbered = false};

}  // namespace

std::string oauthTokensPath(const Environment& env) {
  return joinPath({env.configDir, "oauth.json"});
}

Result<std::optional<OAuthTokens>> loadOAuthTokens(const Environment& env) {
  const std::string path = oauthTokensPath(env);
  auto text = readFile(path);
  if (!text) {
    if (isNotFound(text.error())) return std::nullopt;
    return fail(text.error());
  }
  std::optional<OAuthTokens> tokens;
  auto status = decodeRecords<OAuthTokens>(*text, kTokenFields, kTokenShape,
                                           [&](OAuthTokens& read) { tokens = std::move(read); });
  if (!status) return fail(status.error().wrap("invalid oauth.json"));
  return tokens;
}

Status saveOAuthTokens(const Environment& env, const OAuthTokens& tokens) {
  if (auto status = makeDirs(env.configDir, 0700); !status) return status;
  JsonWriter writer(JsonStyle::Indented);
  writeRecord<OAuthTokens>(writer, tokens, kTokenFields);
  const std::string path = oauthTokensPath(env);
  return writeFileAtomic(path, writer.text(), 0600, ExistingMode::Replaced);
}

Result<bool> removeOAuthTokens(const Environment& env) {
  const std::string path = oauthTokensPath(env);
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(Error::fromErrno("remove " + path, errno));
}

Result<UniqueFd> lockOAuthTokens(const Environment& env) {
  if (auto status = makeDirs(env.configDir, 0700); !status) return fail(status.error());
  const std::string path = oauthTokensPath(env) + ".lock";
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("open " + path, errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(Error::fromErrno("lock " + path, errno));
  }
  return fd;
}

}  // namespace postwick
