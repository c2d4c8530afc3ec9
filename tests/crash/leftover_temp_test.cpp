// What a save does with the temporary files beside its target: it removes those a killed
// save left, and never one that a save still running holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/platform/temp_dir.h"

namespace {

using ferrow_test::TempDir;

TEST(LeftoverTemp, SaveRemovesAbandonedButNotHeldTemporaries) {
  TempDir dir;
  const std::string target = dir.File("user.reg");
  ASSERT_TRUE(plat::WriteFileAtomic(target, "old"));

  // A save in progress (its descriptor still open) and one a crash left behind.
  std::string held;
  int fd = plat::OpenTempBeside(target, 0600, &held);
  ASSERT_GE(fd, 0);
  const std::string abandoned = dir.File(".user.reg.00000000abcd.tmp");
  int left = ::open(abandoned.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(left, 0);
  ::close(left);
  // Names that only look alike belong to somebody else.
  const std::string other = dir.File(".user.reg.notours.tmp");
  ::close(::open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));

  ASSERT_TRUE(plat::WriteFileAtomic(target, "new"));
  EXPECT_FALSE(std::filesystem::exists(abandoned));
  EXPECT_TRUE(std::filesystem::exists(held));
  EXPECT_TRUE(std::filesystem::exists(other));

  // The held save still completes.
  ASSERT_EQ(::write(fd, "newer", 5), 5);
  ASSERT_TRUE(plat::CommitTempFile(fd, held, target));
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(target, &text));
  EXPECT_EQ(text, "newer");
  EXPECT_FALSE(std::filesystem::exists(held));
}

}  // namespace
