/*
 * Runs StoredUploads against real files in a scratch folder. One test stores two ranges of the
 * same source and checks names, contents, mode and removal once the owner's scope ends. The other
 * drives store into its failure paths and checks both the error text and that the folder gains no
 * file.
 */
#include "server/stored_uploads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/test_support.h"

namespace postwick {
namespace {

TEST(StoredUploads, PrivateNewFilesRemovedWithTheOwner) {
  testing::ScratchDir dir;
  testing::spit(dir / "source", "0123456789");
  UniqueFd source(::open((dir / "source").c_str(), O_RDONLY));
  std::vector<std::string> paths;
  {
    StoredUploads stored(dir / "out", randomHex);
    // The constructor only keeps the path, so the folder may be created afterwards, but it must
    // exist before the first store.
    std::filesystem::create_directory(dir / "out");
    // Five bytes from offset 2 of "0123456789" are "23456"; the next call asks for zero bytes and
    // still gets a file.
    auto first = stored.store(source.get(), 2, 5, "report.pdf");
    auto second = stored.store(source.get(), 0, 0, "report.pdf");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(std::regex_match(*first, std::regex(".*/out/postwick-[0-9]+-report\\.pdf")));
    EXPECT_EQ(testing::slurp(*first), "23456");
    EXPECT_EQ(testing::slurp(*second), "");
    struct stat st {};
    ASSERT_EQ(::stat(first->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(stored.paths(), (std::vector<std::string>{*first, *second}));
    // Copied out because the list goes away with its owner, and the paths are checked after that.
    paths = stored.paths();
  }
  for (const std::string& path : paths) EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

TEST(StoredUploads, FailuresLeaveNothing) {
  testing::ScratchDir dir;
  testing::spit(dir / "source", "abc");
  UniqueFd source(::open((dir / "source").c_str(), O_RDONLY));
  StoredUploads stored(dir.path(), randomHex);
  // Each error names the file and the cause; the caller adds the upload's name.
  const std::string prefix = dir / "postwick-";
  // The explicit length 8 keeps the embedded NUL and what follows it in the string.
  struct Case {
    std::int64_t length;
    std::string name;
    std::string start, end;  // of the error
  } cases[] = {
      // Fewer bytes than asked for: the partial file goes.
      {10, "short.txt", "copying to " + prefix, "-short.txt: unexpected end of data"},
      {1, std::string("nul\0.txt", 8), "the file name holds a NUL byte", ""},
      {1, std::string(300, 'n'), "creating " + prefix, "nnn: File name too long"},
  };
  for (const Case& c : cases) {
    auto path = stored.store(source.get(), 0, c.length, c.name);
    ASSERT_FALSE(path) << c.name;
    const std::string& error = path.error().message();
    EXPECT_TRUE(error.starts_with(c.start) && error.ends_with(c.end)) << error;
  }
  EXPECT_TRUE(stored.paths().empty());
  // The one remaining entry is the source file itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  // This folder is never created, so open fails with an error other than EEXIST and store gives up
  // at once.
  StoredUploads missing(dir / "missing", randomHex);
  EXPECT_FALSE(missing.store(source.get(), 0, 1, "a"));
}

}  // namespace
}  // namespace postwick
