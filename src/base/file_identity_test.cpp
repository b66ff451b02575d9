#include "base/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/test_support.h"

namespace postwick {
namespace {

using testing::ScratchDir;
using testing::spit;

FileIdentity identity(const std::string& path) {
  auto result = currentIdentity(path);
  EXPECT_TRUE(result) << result.error().message();
  return result.value_or(FileIdentity{});
}

TEST(FileIdentity, EveryKindOfChangeGivesANewOne) {
  ScratchDir dir;
  const std::string path = dir / "f";
  EXPECT_FALSE(identity(path).exists);
  EXPECT_FALSE(identity(dir / "no/f").exists);

  spit(path, "abc");
  const FileIdentity first = identity(path);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 3);
  EXPECT_EQ(identity(path), first);  // looking changes nothing

  // The same bytes written anew by rename: another inode.
  ASSERT_TRUE(writeFileAtomic(path, "abc", 0600));
  const FileIdentity replaced = identity(path);
  EXPECT_NE(replaced.inode, first.inode);

  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const FileIdentity chmodded = identity(path);
  EXPECT_NE(chmodded, replaced);
  EXPECT_EQ(chmodded.inode, replaced.inode);

  spit(path, "abcd");  // in place
  EXPECT_NE(identity(path), chmodded);

  // Rewritten in place to the same size with the modification time set back,
  // as copying and archiving tools do: only the change time tells. The wait
  // takes the rewrite past the kernel's coarse timestamp tick.
  const FileIdentity before = identity(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  spit(path, "wxyz");
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {before.modifiedSeconds, before.modifiedNanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const FileIdentity rewritten = identity(path);
  ASSERT_EQ(rewritten.modifiedNanoseconds, before.modifiedNanoseconds);
  ASSERT_EQ(rewritten.size, before.size);
  EXPECT_NE(rewritten, before);

  // What an open file's status says is what the path says.
  auto opened = openForReading(path);
  ASSERT_TRUE(opened);
  EXPECT_EQ(identityOf(opened->status), identity(path));
}

TEST(FileIdentity, FailureToLookIsAnError) {
  ScratchDir dir;
  spit(dir / "file", "x");
  // A path through a file is not a missing file: reading it fails otherwise.
  auto result = currentIdentity(dir / "file/f");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().has(std::errc::not_a_directory));
}

TEST(ResolvedPath, EverySpellingOfOneFileGivesOnePath) {
  ScratchDir dir;
  ASSERT_TRUE(makeDirs(dir / "files", 0700));
  spit(dir / "files/data.bin", "x");
  ASSERT_EQ(::symlink((dir / "files").c_str(), (dir / "link").c_str()), 0);
  auto want = resolvedPath(dir / "files/data.bin");
  ASSERT_TRUE(want) << want.error().message();
  EXPECT_TRUE(want->starts_with("/"));
  for (const std::string& spelling :
       {dir / "files/./data.bin", dir / "files/../files//data.bin", dir / "link/data.bin"}) {
    EXPECT_EQ(resolvedPath(spelling).value_or("?"), *want) << spelling;
  }
  EXPECT_FALSE(resolvedPath(dir / "files/none"));
}

}  // namespace
}  // namespace postwick
