#include "server/stored_uploads.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"

namespace postwick {
namespace {

// Draws before giving up on finding a free name.
constexpr int kNameAttempts = 100;

Status copyRange(int source, off_t offset, std::int64_t length, int target,
                 const std::string& path) {
  while (length > 0) {
    // sendfile advances the local offset, not the source's own file position, and may copy less
    // than asked, hence the loop.
    ssize_t n = ::sendfile(target, source, &offset, static_cast<size_t>(length));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(Error::fromErrno("copying to " + path, errno));
    // A source that ends early would otherwise keep the loop running forever.
    if (n == 0) return fail("copying to " + path + ": unexpected end of data");
    length -= n;
  }
  return {};
}

}  // namespace

Status copyToNewFile(int source, off_t offset, std::int64_t length, const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::fromErrno("creating " + path, errno));
  Status copied = copyRange(source, offset, length, fd.get(), path);
  if (copied && ::close(fd.release()) != 0) {
    copied = fail(Error::fromErrno("closing " + path, errno));
  }
  if (!copied) ::unlink(path.c_str());
  return copied;
}

void UploadRegistry::add(const std::string& path) {
  std::lock_guard lock(mu_);
  paths_.insert(path);
}

void UploadRegistry::forget(const std::string& path) {
  std::lock_guard lock(mu_);
  paths_.erase(path);
}

void UploadRegistry::removeAll() {
  std::lock_guard lock(mu_);
  for (const std::string& path : paths_) ::unlink(path.c_str());
  paths_.clear();
}

StoredUploads::~StoredUploads() {
  for (const std::string& path : paths_) {
    ::unlink(path.c_str());
    if (registry_ != nullptr) registry_->forget(path);
  }
}

Result<std::string> StoredUploads::store(int source, off_t offset, std::int64_t length,
                                         std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return fail("the file name holds a NUL byte");
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto random = random_(4);
    if (!random) return fail(random.error());
    std::string path =
        joinPath({dir_, "postwick-" + std::to_string(std::stoul(*random, nullptr, 16)) + "-" +
                            std::string(name)});
    Status copied = copyToNewFile(source, offset, length, path);
    if (!copied && copied.error().has(std::errc::file_exists)) continue;
    if (!copied) return fail(copied.error());
    paths_.push_back(path);
    if (registry_ != nullptr) registry_->add(path);
    return path;
  }
  return fail("no free file name in " + dir_);
}

}  // namespace postwick
