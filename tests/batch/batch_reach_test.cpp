// The batch against servers reached by IPv6 and against servers that refuse one data
// connection mode: a backup and its restore, byte for byte, with no setting changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "batch_fixture.h"
#include "tests/support/real_servers.h"

namespace {

using batchtest::ReadFile;
using batchtest::WriteFile;
using testsupport::ServerKind;
namespace fs = std::filesystem;

// Backs up two files and restores them into an empty drive, once for each server set-up in the
// table at the end. A case holds both sides: how the server is started, and what address and
// connection mode the batch is given. The fixture starts the server first, then builds the
// environment and points the OEM key at it. The test compares bytes on the server and on the
// restored drive, and accepts no prompt on the way.
struct ReachCase {
  const char* name;
  ServerKind kind;
  const char* address;  // where the server listens
  const char* ftpAddr;  // the OEM key's "FTPAddr"
  const char* config;   // vsftpd lines
  int passive;          // the Preferences setting; 1 is the default
  friend void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }
};

class BatchReachTest : public ::testing::TestWithParam<ReachCase>, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    const ReachCase& c = GetParam();
    server_ = testsupport::startServerOrSkip(c.kind, c.address, c.config);
    // Without a server no environment is built; session_ stays null, and both TearDown and the
    // test body do nothing.
    if (!server_) return;
    SetUpEnv();
    repo_ = server_->uploadDir() == "/" ? "repo" : server_->uploadDir().substr(1) + "/repo";
    SetValidOem(server_->port(), server_->user(),
                server_->password().empty() ? "guest@example.org" : server_->password(), repo_);
    SetOem("FTPAddr", c.ftpAddr);
    // Set after SetUpEnv, which resets the program settings to their defaults.
    ProgramSettings().bPassive = c.passive;
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }
  std::unique_ptr<testsupport::RealFtpServer> server_;
  std::string repo_;
};

TEST_P(BatchReachTest, BacksUpAndRestoresByteExact) {
  if (!server_) return;
  std::mt19937 gen(11);
  std::string bytes(250000, '\0');
  // Random bytes include CR, LF and zero, so a transfer that converted text would change them.
  for (char& ch : bytes) ch = static_cast<char>(gen() & 0xff);
  const fs::path src = dir_ / "src";
  WriteFile(src / "DATA" / "a.bin", bytes);
  WriteFile(src / "DATA" / "b.txt", "two\r\nlines\n");
  MapDrive('C', src);
  const char* list = "d C:\\DATA\r\nf a.bin\r\nf b.txt\r\n";
  WriteList("BACKLIST.DAT", list);
  ASSERT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages) << ::testing::PrintToString(batch_.prompts)
      << ftp().m_szLastError << "\n"
      << server_->log();
  // Compared inside EXPECT_TRUE so that a mismatch does not print 250000 bytes.
  EXPECT_TRUE(server_->readFile(repo_ + "/C/DATA/a.bin") == bytes);

  // A new session and a closed cache stand for a second start of the program.
  ftp().Quit();
  session_ = std::make_unique<CFtpSession>(host_);
  CacheDLL_fCloseCache();
  const fs::path dst = dir_ / "dst";
  MapDrive('C', dst);
  WriteList("Restlist.DAT", list);
  ASSERT_EQ(BatchMode(ftp(), batch_), BATCH_EXIT_OK)
      << ::testing::PrintToString(batch_.messages) << ::testing::PrintToString(batch_.prompts);
  EXPECT_TRUE(ReadFile(dst / "DATA" / "a.bin") == bytes);
  EXPECT_EQ(ReadFile(dst / "DATA" / "b.txt"), ReadFile(src / "DATA" / "b.txt"));
  // batch_ served both runs, so this covers the backup as well.
  EXPECT_TRUE(batch_.prompts.empty()) << ::testing::PrintToString(batch_.prompts);
}

// In the last two cases the server refuses the very mode the setting asks for, so the transfer
// succeeds only if the batch changes to the other one.
INSTANTIATE_TEST_SUITE_P(
    Servers, BatchReachTest,
    ::testing::Values(ReachCase{"PyftpdlibOnBareIpv6", ServerKind::Pyftpdlib, "::1", "::1", "", 1},
                      ReachCase{"VsftpdOnBracketedIpv6", ServerKind::Vsftpd, "::1", "[::1]", "", 1},
                      ReachCase{"VsftpdOnIpv6Active", ServerKind::Vsftpd, "::1", "::1", "", 0},
                      ReachCase{"LocalhostToAServerOnIpv4Only", ServerKind::Vsftpd, "127.0.0.1",
                                "localhost", "", 1},
                      ReachCase{"VsftpdWithoutPasv", ServerKind::Vsftpd, "127.0.0.1", "127.0.0.1",
                                "pasv_enable=NO\n", 1},
                      ReachCase{"VsftpdWithoutPort", ServerKind::Vsftpd, "127.0.0.1", "127.0.0.1",
                                "port_enable=NO\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
