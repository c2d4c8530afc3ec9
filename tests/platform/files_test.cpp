// Private folders and whole-file saves.
#include "platform/files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/platform/temp_dir.h"

namespace {

using ferrow_test::ModeOf;
using ferrow_test::ScopedEnv;
using ferrow_test::TempDir;

// Lists a folder without "." and "..", but keeps other names that begin with a dot, so a hidden
// temporary left behind shows up too. A folder that can't be opened gives an empty list. The order
// is readdir's, so comparing several names would need a sort first.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
        names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

TEST(Folders, PerUserFoldersFollowTheXdgVariables) {
  TempDir base;
  ScopedEnv cache("XDG_CACHE_HOME", base.File("cache").c_str());
  ScopedEnv data("XDG_DATA_HOME", base.File("data").c_str());
  ScopedEnv config("XDG_CONFIG_HOME", base.File("config").c_str());
  EXPECT_EQ(plat::PrivateTempDir(), base.File("cache/ferrow/tmp/"));
  // Nothing else in the test makes this folder, so the PrivateTempDir call above must have created
  // it as well as named it.
  EXPECT_EQ(ModeOf(base.File("cache/ferrow/tmp")), 0700);
  EXPECT_EQ(plat::UserDataDir(), base.File("data/ferrow/"));
  EXPECT_EQ(plat::UserConfigDir(), base.File("config/ferrow/"));
  EXPECT_TRUE(plat::DirExists(base.File("data/ferrow")));

  // A temporary folder left with looser rights is made private again.
  ::chmod(base.File("cache/ferrow/tmp").c_str(), 0777);
  EXPECT_EQ(plat::PrivateTempDir(), base.File("cache/ferrow/tmp/"));
  EXPECT_EQ(ModeOf(base.File("cache/ferrow/tmp")), 0700);
}

// HOME points into a temporary folder, so whatever the fallback creates stays out of the real
// home. A relative value counts the same as an unset one.
TEST(Folders, RelativeOrUnsetXdgVariablesFallBackToHome) {
  TempDir home;
  ScopedEnv homeVar("HOME", home.path().c_str());
  ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(plat::PrivateTempDir(), home.File(".cache/ferrow/tmp/"));
  EXPECT_EQ(plat::UserDataDir(), home.File(".local/share/ferrow/"));
}

TEST(WholeFile, ReplacesAtomicallyAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir.File("data.txt");
  ASSERT_TRUE(plat::WriteFileAtomic(path, "first", 0600));
  EXPECT_EQ(ModeOf(path), 0600);
  ::chmod(path.c_str(), 0644);
  // The explicit length 7 keeps the embedded NUL and what follows it; without it the string would
  // end after "sec".
  ASSERT_TRUE(plat::WriteFileAtomic(path, std::string("sec\0ond", 7), 0600));
  EXPECT_EQ(ModeOf(path), 0644);  // an existing file keeps its mode
  // With false as the last argument the mode passed in wins over the file's own: 0644 becomes 0600
  // again.
  ASSERT_TRUE(plat::WriteFileAtomic(path, "third", 0600, false));
  EXPECT_EQ(ModeOf(path), 0600);
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(path, &text));
  EXPECT_EQ(text, "third");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"data.txt"});

  // A missing parent folder makes the save fail; it isn't created on the way.
  EXPECT_FALSE(plat::WriteFileAtomic(dir.File("missing/folder/x"), "x"));
}

TEST(WholeFile, DiscardedTemporaryFileLeavesTheTargetAlone) {
  TempDir dir;
  std::string target = dir.File("download.bin");
  ASSERT_TRUE(plat::WriteFileAtomic(target, "old"));
  std::string temp;
  int fd = plat::OpenTempBeside(target, 0644, &temp);
  ASSERT_GE(fd, 0);
  // Finding the prefix at position 0 means the path starts with the folder. A rename can't cross
  // file systems, so the temporary has to be here.
  EXPECT_EQ(temp.rfind(dir.path() + "/", 0), 0u);  // beside the target, same file system
  EXPECT_EQ(ModeOf(temp), 0644);
  ASSERT_EQ(::write(fd, "partial", 7), 7);
  plat::DiscardTempFile(fd, temp);
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(target, &text));
  EXPECT_EQ(text, "old");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"download.bin"});
}

TEST(WholeFile, LongNamesAndLinksReplaced) {
  TempDir dir;
  // A temporary can't be named by simply adding to this name: the result would be over the limit
  // and couldn't be created.
  std::string longName = dir.File(std::string(255, 'n'));  // the longest a name may be
  ASSERT_TRUE(plat::WriteFileAtomic(longName, "x"));
  EXPECT_TRUE(plat::FileExists(longName));

  // A save never writes through a link: the link is replaced, the file it named stays.
  std::string real = dir.File("real.reg");
  std::string link = dir.File("user.reg");
  ASSERT_TRUE(plat::WriteFileAtomic(real, "old"));
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(plat::WriteFileAtomic(link, "new"));
  struct stat st {};
  // lstat looks at the name itself; stat would follow a surviving link and report a regular file
  // either way.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(real, &text));
  EXPECT_EQ(text, "old");
  ASSERT_TRUE(plat::ReadWholeFile(link, &text));
  EXPECT_EQ(text, "new");
}

}  // namespace
