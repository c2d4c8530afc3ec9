// Uploads for a user with fewer rights on a real server (pyftpdlib's permissions): without the
// right to rename, files go in place, said once, with one transfer each and nothing of Ferrow's
// left beside them; without the right to delete, nothing is left either; a copy already there
// is never deleted.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/real_servers.h"

namespace {

using Files = std::vector<std::string>;

struct RightsCase {
  const char* name;
  const char* perm;  // pyftpdlib's letters: "f" renames, "d" deletes
  bool renames;
};

void PrintTo(const RightsCase& c, std::ostream* os) {
  *os << c.name;
}

std::string Version(char c, int round) {
  return std::string(30000 + 1000 * round, static_cast<char>(c + round));
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class RealUploadRightsTest : public ::testing::TestWithParam<RightsCase>,
                             public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    server_ = testsupport::startServerOrSkip(testsupport::ServerKind::Pyftpdlib, "127.0.0.1",
                                             std::string("perm=") + GetParam().perm + "\n");
  }
  void TearDown() override {
    if (session_ && ftp().m_bConnected) ftp().Quit();
    TearDownEnv();
  }
  void Connect() {
    MakeSession();
    ASSERT_EQ(ftp().ConnectSequence("127.0.0.1:" + std::to_string(server_->port()), server_->user(),
                                    server_->password()),
              0)
        << ftp().m_szLastError;
    ASSERT_EQ(ftp().ChangeDir("/repo"), 2) << ftp().m_szReply;
  }

  std::unique_ptr<testsupport::RealFtpServer> server_;
};

// Two runs of two uploads each: one over a copy already there, one of a file new to the
// server. Every upload is one transfer, the copies hold the new bytes, nothing else is left,
// and no copy was deleted on the way.
TEST_P(RealUploadRightsTest, UploadsWorkWithoutATemporaryLeftOrACopyDeleted) {
  if (!server_) return;
  const RightsCase& c = GetParam();
  server_->writeFile("repo/kept.bin", "the copy already there");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("run " + std::to_string(round + 1));
    Connect();
    host_.messageBoxes.clear();
    for (const char* name : {"kept.bin", "new.bin"}) {
      const std::string bytes = Version(name[0], round);
      enginetest::WriteBytes(dir_ / name, bytes);
      ASSERT_EQ(ftp().StoreFile((dir_ / name).string(), name), 1)
          << name << ": " << ftp().m_szReply;
      EXPECT_EQ(server_->readFile(std::string("repo/") + name), bytes) << name;
    }
    EXPECT_EQ(server_->filesBelow("repo"), (Files{"kept.bin", "new.bin"}));
    if (c.renames) {
      EXPECT_EQ(host_.messageBoxes, Files{});
    } else {
      ASSERT_EQ(host_.messageBoxes.size(), 1u) << ::testing::PrintToString(host_.messageBoxes);
      EXPECT_NE(host_.messageBoxes[0].find("Does Not Rename Files: Uploads Now Replace The "
                                           "Remote Copy In Place"),
                std::string::npos)
          << host_.messageBoxes[0];
    }
    ftp().Quit();
  }
  // The log names files by their path on the server's disk.
  const std::string log = server_->log();
  const std::string kept = server_->path("repo/kept.bin").string();
  for (const std::string& name : {kept, server_->path("repo/new.bin").string()})
    EXPECT_EQ(Count(log, "DELE " + name), 0) << log;
  // The server did refuse the renames the case takes away.
  EXPECT_EQ(Count(log, "'Not enough privileges.'") > 0, !c.renames) << log;
  EXPECT_EQ(Count(log, "completed=1"), 4) << "one transfer per upload\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Rights, RealUploadRightsTest,
                         ::testing::Values(RightsCase{"RenamesAndDeletesRefused", "elramwMT",
                                                      false},
                                           RightsCase{"RenamesRefused", "elradmwMT", false},
                                           RightsCase{"DeletesRefused", "elrafmwMT", true},
                                           RightsCase{"AllRights", "elradfmwMT", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
