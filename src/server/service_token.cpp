#include "server/service_token.h"

#include <unistd.h>

#include "base/files.h"

namespace postwick {

std::string serviceTokenPath(const Environment& env) {
  return joinPath({env.stateDir, "service-token"});
}

Result<std::string> newServiceToken(const Environment& env) {
  auto token = env.random(32);
  if (!token) return fail(token.error().wrap("access token"));
  if (Status made = makeDirs(env.stateDir, 0700); !made) return fail(made.error());
  const std::string path = serviceTokenPath(env);
  if (Status written = writeFileAtomic(path, *token + "\n", 0600, ExistingMode::Replaced);
      !written) {
    return fail(written.error());
  }
  return token;
}

void removeServiceToken(const Environment& env) {
  ::unlink(serviceTokenPath(env).c_str());
}

}  // namespace postwick
