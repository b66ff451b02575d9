#include "base/files.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::slurp;
using testing::spit;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(Paths, JoinDropsEmptyElements) {
  EXPECT_EQ(joinPath({"", ".config/postwick", "config.json"}), ".config/postwick/config.json");
  EXPECT_EQ(joinPath({"/home/u", ".config/postwick", "config.json"}),
            "/home/u/.config/postwick/config.json");
  EXPECT_EQ(joinPath({"/", "tmp"}), "/tmp");
  EXPECT_EQ(baseName("/a/b/report.pdf"), "report.pdf");
  EXPECT_EQ(baseName("report.pdf"), "report.pdf");
  EXPECT_EQ(baseName("/a/b/"), "b");
  EXPECT_EQ(dirName("/a/b/c"), "/a/b");
  EXPECT_EQ(dirName("c"), ".");
}

TEST(ReadFile, TellsMissingFromOtherFailures) {
  ScratchDir dir;
  auto missing = readFile(dir / "nope/file");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));

  auto folder = readFile(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_FALSE(isNotFound(folder.error()));

  spit(dir / "f", std::string("a\0b", 3));
  EXPECT_EQ(readFile(dir / "f").value(), std::string("a\0b", 3));
}

TEST(MakeDirs, CreatesParentsWithModeAndKeepsExisting) {
  ScratchDir dir;
  ASSERT_TRUE(makeDirs(dir / "a/b/c", 0700));
  EXPECT_EQ(modeOf(dir / "a"), 0700u);
  EXPECT_EQ(modeOf(dir / "a/b/c"), 0700u);
  ::chmod((dir / "a/b").c_str(), 0755);
  ASSERT_TRUE(makeDirs(dir / "a/b", 0700));
  EXPECT_EQ(modeOf(dir / "a/b"), 0755u);
  spit(dir / "file", "x");
  EXPECT_FALSE(makeDirs(dir / "file/sub", 0700));
}

TEST(WriteFileAtomic, NewFileGetsModeExistingKeepsIts) {
  ScratchDir dir;
  std::string path = dir / "config.json";
  ASSERT_TRUE(writeFileAtomic(path, "one", 0600));
  EXPECT_EQ(slurp(path), "one");
  EXPECT_EQ(modeOf(path), 0600u);

  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(writeFileAtomic(path, "two", 0600));
  EXPECT_EQ(slurp(path), "two");
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(entriesIn(dir.path()), 1u);

  // A secret's file gets its own mode back, and never had the old one.
  ASSERT_TRUE(writeFileAtomic(path, "three", 0600, ExistingMode::Replaced));
  EXPECT_EQ(slurp(path), "three");
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(WriteFileAtomic, ReplacesTheFileBehindASymlink) {
  ScratchDir dir;
  ::mkdir((dir / "real").c_str(), 0700);
  spit(dir / "real/target", "old");
  ASSERT_EQ(::symlink("real/target", (dir / "link").c_str()), 0);
  ASSERT_TRUE(writeFileAtomic(dir / "link", "new", 0600));
  EXPECT_EQ(slurp(dir / "real/target"), "new");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A dangling link creates the file it names.
  ASSERT_EQ(::symlink("real/fresh", (dir / "dangling").c_str()), 0);
  ASSERT_TRUE(writeFileAtomic(dir / "dangling", "made", 0600));
  EXPECT_EQ(slurp(dir / "real/fresh"), "made");
}

TEST(WriteFileAtomic, FailedWriteLeavesOldContentAndNoTemporaryFile) {
  ScratchDir dir;
  std::string path = dir / "log";
  spit(path, "old");
  // A file size limit makes the write itself fail, even for root.
  auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit previous {};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  struct rlimit tiny = previous;
  tiny.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  auto status = writeFileAtomic(path, "much longer new content", 0600);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previousHandler);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().message().starts_with("write " + path)) << status.error().message();
  EXPECT_EQ(slurp(path), "old");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(WriteFileAtomic, WriteErrorRemovesTemporaryFile) {
  ScratchDir dir;
  std::string path = dir / "target";
  ::mkdir(path.c_str(), 0700);  // a folder cannot be replaced by a file
  EXPECT_FALSE(writeFileAtomic(path, "x", 0600));
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

}  // namespace
}  // namespace postwick
