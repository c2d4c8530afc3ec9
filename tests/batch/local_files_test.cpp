/*
 * Checks the local file helpers: splitting a path, creating folders, and reading, setting and
 * converting file times. The path cases are a table run through one parameterized test. The folder
 * and time tests work on real files in the fixture's directory and look at the fixture's host for
 * message boxes, while the conversion test needs neither.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/local_files.h"
#include "batch_fixture.h"

namespace {

using batchtest::BatchTest;
namespace fs = std::filesystem;

struct SplitCase {
  const char* path;
  const char* folder;
  const char* name;
};

class SplitPathTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPathTest, SplitsFolderAndName) {
  // Both outputs start with other text, so a part that should be empty has to be cleared by
  // SplitPath and cannot pass by being left alone.
  std::string folder = "junk", name = "junk";
  SplitPath(GetParam().path, folder, name);
  EXPECT_EQ(folder, GetParam().folder) << GetParam().path;
  EXPECT_EQ(name, GetParam().name) << GetParam().path;
}

// Drive, share and relative paths accept both slashes and come back with single backslashes:
// "C:/DATA/x.tar.gz" gives "C:\DATA". A path that starts with "/" is split at "/" alone, so in
// "/srv/odd\name" the backslash belongs to the name.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitPathTest,
    ::testing::Values(
        SplitCase{"C:\\DATA\\SUB\\file.txt", "C:\\DATA\\SUB", "file.txt"},
        SplitCase{"C:\\file.txt", "C:", "file.txt"},
        SplitCase{"\\\\srv\\share\\dir\\a.b", "\\\\srv\\share\\dir", "a.b"},
        SplitCase{"\\\\srv\\share\\a.b", "\\\\srv\\share", "a.b"}, SplitCase{"a.b", "", "a.b"},
        SplitCase{"C:/DATA/x.tar.gz", "C:\\DATA", "x.tar.gz"},
        SplitCase{"C:\\DATA\\\\f", "C:\\DATA", "f"}, SplitCase{"C:f.txt", "C:", "f.txt"},
        SplitCase{"DATA\\f", "DATA", "f"}, SplitCase{"/srv/c/DATA/f.txt", "/srv/c/DATA", "f.txt"},
        SplitCase{"/f.txt", "/", "f.txt"}, SplitCase{"/srv/odd\\name", "/srv", "odd\\name"},
        SplitCase{"/srv/dir/", "/srv/dir", ""}));

TEST_F(BatchTest, EnsureDirectoryCreatesMissingLevelsInOrder) {
  fs::create_directories(dir_ / "A");
  const std::string deep = (dir_ / "A" / "B" / "C").string();
  EXPECT_TRUE(EnsureDirectory(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  // Existing folders are accepted by EnsureDirectory, refused by CreateDirectoryTree.
  EXPECT_TRUE(EnsureDirectory(deep + "/"));
  EXPECT_FALSE(CreateDirectoryTree(deep));
  // A file in the way is a failure with the reason in errno.
  batchtest::WriteFile(dir_ / "file", "x");
  EXPECT_FALSE(EnsureDirectory((dir_ / "file" / "sub").string()));
  EXPECT_NE(errno, 0);
}

TEST_F(BatchTest, FileTimeRoundTripKeepsAccessTime) {
  const fs::path file = dir_ / "t.bin";
  batchtest::WriteFile(file, std::string(70000, 'x'));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  // 2001-09-09 01:46:40.1234567 UTC
  const FILETIME64 wanted = FileTimeFromUnix(1000000000, 123456700);
  EXPECT_TRUE(SetFileWriteTime(host_, file.string(), wanted));
  FILETIME64 time = 0;
  std::uint64_t size = 0;
  ASSERT_TRUE(GetFileTimeAndSize(file.string(), time, size));
  // 123456700 ns is exactly 1234567 units of 100 ns, so nothing is lost to rounding and the times
  // can be compared for equality.
  EXPECT_EQ(time, wanted);
  EXPECT_EQ(size, 70000u);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // Setting the write time must put the old access time back, in seconds and nanoseconds.
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
  EXPECT_TRUE(host_.messageBoxes.empty());
}

TEST_F(BatchTest, FileTimeErrorsAreReported) {
  const std::string missing = (dir_ / "missing").string();
  FILETIME64 time = 0;
  std::uint64_t size = 0;
  EXPECT_FALSE(GetFileTimeAndSize(missing, time, size));
  EXPECT_FALSE(SetFileWriteTime(host_, missing, FileTimeFromUnix(0, 0)));
  // Of the two failed calls just the setter reports to the host; the getter only returns false.
  ASSERT_EQ(host_.messageBoxes.size(), 1u);
  EXPECT_EQ(host_.messageBoxes[0], "Error 0x2 setting file time for " + missing);
}

TEST(FileTime, ConvertsAroundTheEpochs) {
  // The Unix epoch in 100 ns units since 1601: 11644473600 seconds times 10000000.
  EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ULL);
  std::int64_t s = 0;
  long ns = 0;
  // The last unit before a full second: 999999900 ns is 9999999 units, and it must not carry into
  // the seconds.
  UnixFromFileTime(FileTimeFromUnix(1700000000, 999999900), s, ns);
  EXPECT_EQ(s, 1700000000);
  EXPECT_EQ(ns, 999999900);
}

}  // namespace
