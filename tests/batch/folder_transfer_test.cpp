// Recursive folder uploads and downloads: against real servers for the trees, against the
// scripted server for listings no real server sends.
#include "app/folder_transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "batch_fixture.h"
#include "platform/files.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
using testsupport::Reply;
namespace fs = std::filesystem;

std::string Loopback(unsigned short port) {
  return "127.0.0.1:" + std::to_string(port);
}

class FolderTransferRealTest : public testsupport::RealServerParamTest, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    RealServerParamTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    const std::string password = server().password().empty() ? "guest" : server().password();
    ASSERT_EQ(ftp().ConnectSequence(Loopback(server().port()), server().user(), password), 0)
        << ftp().m_szLastError;
    ASSERT_EQ(ftp().ChangeDir(server().uploadDir()), 2);
    base_ = server().uploadDir() == "/" ? "" : server().uploadDir().substr(1) + "/";
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }
  std::string CurrentDir() {
    ftp().GetCurrentDir();
    return ftp().m_szCurDir;
  }
  std::string base_;  // the upload folder relative to the server's root
};

TEST_P(FolderTransferRealTest, UploadsNestedAndEmptyFolders) {
  const fs::path top = dir_ / "up" / "photos";
  WriteFile(top / "a.txt", "a");
  WriteFile(top / "nested" / "b.txt", "bb");
  WriteFile(top / "nested" / "deeper" / "c.bin", std::string("\0\r\n\xff", 4));
  fs::create_directories(top / "empty");
  {
    CFolderTransfer level(ftp(), top.string() + "/");
    ASSERT_TRUE(level.Answered());
    EXPECT_EQ(level.RemoteName(), "photos");
    EXPECT_EQ(level.UploadContents(), 1);
  }
  EXPECT_EQ(CurrentDir(), server().uploadDir());
  EXPECT_EQ(server().readFile(base_ + "photos/a.txt"), "a");
  EXPECT_EQ(server().readFile(base_ + "photos/nested/b.txt"), "bb");
  EXPECT_EQ(server().readFile(base_ + "photos/nested/deeper/c.bin"), std::string("\0\r\n\xff", 4));
  EXPECT_TRUE(fs::is_directory(server().path(base_ + "photos/empty")));
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
}

TEST_P(FolderTransferRealTest, DownloadsTheTreeBelowTheTemporaryFolder) {
  server().writeFile(base_ + "tree/x.txt", "x");
  server().writeFile(base_ + "tree/sub/y.bin", std::string(100000, '\x01'));
  server().writeFile(base_ + "tree/sub/subsub/z.txt", "z");
  server().makeDir(base_ + "tree/emptydir");
  // A name with a path separator of another system never becomes a local path.
  server().writeFile(base_ + "tree/evil\\name", "no");

  EXPECT_EQ(ftp().DownloadFolder("tree"), 2);
  const fs::path tmp = plat::PrivateTempDir();
  EXPECT_EQ(ReadFile(tmp / "tree" / "x.txt"), "x");
  EXPECT_EQ(ReadFile(tmp / "tree" / "sub" / "y.bin"), std::string(100000, '\x01'));
  EXPECT_EQ(ReadFile(tmp / "tree" / "sub" / "subsub" / "z.txt"), "z");
  EXPECT_TRUE(fs::is_directory(tmp / "tree" / "emptydir"));
  EXPECT_FALSE(fs::exists(tmp / "tree" / "evil\\name"));
  EXPECT_FALSE(fs::exists(tmp / "tree" / "evil"));
  EXPECT_TRUE(CacheFiles().empty()) << ::testing::PrintToString(CacheFiles());
  EXPECT_EQ(CurrentDir(), server().uploadDir());

  // Under another local name, sub-folders go below that name too.
  EXPECT_EQ(ftp().DownloadFolder("tree", "copy"), 2);
  EXPECT_EQ(ReadFile(tmp / "copy" / "sub" / "subsub" / "z.txt"), "z");
  EXPECT_TRUE(CacheFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, FolderTransferRealTest, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

class FolderTransferScriptTest : public batchtest::BatchTest {
 protected:
  void SetUp() override {
    BatchTest::SetUp();
    ASSERT_EQ(ftp().ConnectSequence(Loopback(server_.port()), "u", "p"), 0) << ftp().m_szLastError;
  }
  int Count(const std::string& verb) const {
    int n = 0;
    for (const std::string& line : server_.lines())
      if (line.rfind(verb, 0) == 0) ++n;
    return n;
  }
  testsupport::ScriptedFtpServer server_;
};

TEST_F(FolderTransferScriptTest, NamesThatLeaveTheFolderAreSkipped) {
  server_.setDefault("LIST", Reply::retrieve("total 3\r\n"
                                             "drwxr-xr-x 2 u g 0 Jan 01 00:00 .\r\n"
                                             "drwxr-xr-x 2 u g 0 Jan 01 00:00 ..\r\n"
                                             "-rw-r--r-- 1 u g 2 Jan 01 00:00 ../up.txt\r\n"
                                             "drwxr-xr-x 2 u g 0 Jan 01 00:00 a:b\r\n"
                                             "-rw-r--r-- 1 u g 2 Jan 01 00:00 ok.txt\r\n"));
  server_.setDefault("RETR", Reply::retrieve("ok"));
  EXPECT_EQ(ftp().DownloadFolder("d"), 2);
  EXPECT_EQ(Count("RETR"), 1);
  EXPECT_TRUE(server_.waitForLine("RETR ok.txt"));
  EXPECT_EQ(Count("CWD"), 2);  // into "d" and back: no CWD for ".", ".." or "a:b"
  EXPECT_EQ(ReadFile(fs::path(plat::PrivateTempDir()) / "d" / "ok.txt"), "ok");
  EXPECT_FALSE(fs::exists(fs::path(plat::PrivateTempDir()) / "up.txt"));
  EXPECT_TRUE(CacheFiles().empty());
  EXPECT_EQ(ftp().DownloadFolder(".."), 0);
}

TEST_F(FolderTransferScriptTest, EndlessTreeStopsAtTheDepthBound) {
  // Every folder holds one more folder: a server-side loop.
  server_.setDefault("LIST", Reply::retrieve("drwxr-xr-x 2 u g 0 Jan 01 00:00 loop\r\n"));
  EXPECT_EQ(ftp().DownloadFolder("loop"), 2);
  ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_NE(host_.messageBoxes[0].find("nested more than 64 levels deep"), std::string::npos);
  EXPECT_EQ(Count("LIST"), CFolderTransfer::kMaxFolderDepth + 1);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(FolderTransferScriptTest, EndlessTreeOfLongNamesStopsAtThePathBound) {
  const std::string name(200, 'n');
  server_.setDefault("LIST", Reply::retrieve("drwxr-xr-x 2 u g 0 Jan 01 00:00 " + name + "\r\n"));
  EXPECT_EQ(ftp().DownloadFolder("top"), 2);
  ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_NE(host_.messageBoxes[0].find("is too long; it was not copied"), std::string::npos);
  EXPECT_LT(Count("LIST"), CFolderTransfer::kMaxFolderDepth);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(FolderTransferScriptTest, FolderThatCannotBeEnteredIsNotListed) {
  server_.expectLine("CWD locked", Reply::line("550 Permission denied"));
  EXPECT_EQ(ftp().DownloadFolder("locked"), 0);
  EXPECT_EQ(Count("LIST"), 0);
  ASSERT_EQ(host_.messageBoxes.size(), 1u);
  EXPECT_EQ(host_.messageBoxes[0], "Error 0x5 changing to dir locked");
}

}  // namespace
