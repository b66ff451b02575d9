/*
 * Computes the ids that tie a batch to its records. A SHA-256 hasher takes in each input with its
 * length, and the first 8 bytes of the result become the batch digest; an attachment enters it as
 * a resolved path with a full content digest. Generations are a suffix on that digest, written by
 * one function and read back by its strict inverse.
 */
#include "batch/batch_id.h"

#include <charconv>
#include <cstdint>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/file_identity.h"
#include "base/files.h"

namespace postwick {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Hasher {
 public:
  Hasher() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

  void add(std::string_view text) {
    // The length goes in first, so that "ab" then "c" differs from "a" then "bc".
    const std::uint64_t size = text.size();
    EVP_DigestUpdate(ctx_.get(), &size, sizeof size);
    EVP_DigestUpdate(ctx_.get(), text.data(), text.size());
  }

  void add(const std::vector<std::string>& list) {
    add(std::to_string(list.size()));
    for (const std::string& item : list) add(item);
  }

  // Finishes the digest, so a hasher gives its result once and takes no more input afterwards. Two
  // digits per byte: 8 bytes give 16 characters.
  std::string hex(std::size_t bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    std::string out;
    for (std::size_t i = 0; i < bytes && i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_;
};

}  // namespace

std::string batchId(const BatchInputs& inputs) {
  Hasher hasher;
  // Part of every id: changing this text or the order of the inputs below gives every batch a new
  // id, which no longer matches the records already written.
  hasher.add("postwick batch 2");
  hasher.add(inputs.subject);
  hasher.add(inputs.body);
  hasher.add(inputs.html);
  // Whether a template is used counts apart from its texts, which may all be
  // empty.
  hasher.add(inputs.storedTemplate ? "template" : "");
  if (inputs.storedTemplate) {
    hasher.add(inputs.storedTemplate->subject);
    hasher.add(inputs.storedTemplate->body);
    hasher.add(inputs.storedTemplate->html);
  }
  hasher.add(std::to_string(inputs.vars.size()));
  // The map iterates by name, so the order in which variables were given does not count.
  for (const auto& [name, value] : inputs.vars) {
    hasher.add(name);
    hasher.add(value);
  }
  hasher.add(inputs.files);
  hasher.add(inputs.cc);
  hasher.add(inputs.bcc);
  return hasher.hex(8);
}

Result<std::string> attachmentIdentity(const std::string& path) {
  auto resolved = resolvedPath(path);
  if (!resolved) return fail(resolved.error());
  auto contents = readFile(*resolved);
  if (!contents) return fail(contents.error());
  Hasher hasher;
  hasher.add(*contents);
  return *resolved + "\n" + hasher.hex(32);
}

std::string generationId(std::string_view digest, int generation) {
  if (generation <= 1) return std::string(digest);
  return fmt::format("{}-{}", digest, generation);
}

std::optional<int> generationOf(std::string_view id, std::string_view digest) {
  if (!id.starts_with(digest)) return std::nullopt;
  std::string_view rest = id.substr(digest.size());
  if (rest.empty()) return 1;
  if (!rest.starts_with('-')) return std::nullopt;
  rest.remove_prefix(1);
  int generation = 0;
  // The parse error is tested first, since for "-" alone the rest is empty and has no front
  // character to look at.
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), generation);
  // Only the form generationId writes: no sign, no leading zero, 2 or more.
  if (error != std::errc() || end != rest.data() + rest.size() || rest.front() == '0' ||
      generation < 2) {
    return std::nullopt;
  }
  return generation;
}

}  // namespace postwick
