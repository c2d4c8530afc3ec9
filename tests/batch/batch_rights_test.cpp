// Backups in a row into one repository, over a server that renames and deletes and over one
// whose user may do neither, at one and at two connections: every repository copy stays whole
// (the old bytes or the new, never short or gone), the exit code says what happened, and
// nothing of Ferrow's is left on the server beside the copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "tests/support/real_servers.h"

namespace {

using batchtest::WriteFile;
using testsupport::ServerKind;
namespace fs = std::filesystem;

struct RightsCase {
  const char* name;
  ServerKind kind;
  const char* config;  // the server's extra configuration
  bool renames;        // the user may rename files
  int connections;
};

void PrintTo(const RightsCase& c, std::ostream* os) {
  *os << c.name;
}

const char* const kNames[] = {"a.txt", "b.bin", "c.bin", "d.dat", "e.bin"};

// Each run's bytes differ in size from the last run's, some longer, some shorter.
std::string Version(int file, int run) {
  const std::size_t size = static_cast<std::size_t>(1000 + 37000 * ((file + run * 3) % 5));
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (file * 7 + run * 13 + static_cast<int>(i % 23)) % 26);
  return bytes;
}

class BatchRightsTest : public ::testing::TestWithParam<RightsCase>, public batchtest::BatchEnv {
 protected:
  void SetUp() override {
    server_ = testsupport::startServerOrSkip(GetParam().kind, "127.0.0.1", GetParam().config);
    if (!server_) return;
    SetUpEnv();
    repo_ = server_->uploadDir() == "/" ? "repo" : server_->uploadDir().substr(1) + "/repo";
    SetValidOem(server_->port(), server_->user(),
                server_->password().empty() ? "guest@example.org" : server_->password(), repo_);
    ProgramSettings().nConnections = GetParam().connections;
    MapDrive('C', dir_ / "src");
  }
  void TearDown() override {
    if (server_) TearDownEnv();
  }

  int Backup(int run) {
    std::string list = "d C:\\DATA\r\n";
    for (int i = 0; i < 5; ++i) {
      WriteFile(dir_ / "src" / "DATA" / kNames[i], Version(i, run));
      list += std::string("f ") + kNames[i] + "\r\n";
    }
    WriteList("BACKLIST.DAT", list);
    session_ = std::make_unique<CFtpSession>(host_);
    host_.messageBoxes.clear();
    batch_ = batchtest::RecordingBatchHost{};
    const int exitCode = BatchMode(ftp(), batch_);
    if (ftp().m_bConnected) ftp().Quit();
    CacheDLL_fCloseCache();
    return exitCode;
  }

  std::unique_ptr<testsupport::RealFtpServer> server_;
  std::string repo_;
};

TEST_P(BatchRightsTest, BackupsInARowKeepEveryCopyWholeAndLeaveNothingBehind) {
  if (!server_) return;
  const RightsCase& c = GetParam();
  std::vector<std::string> copies;
  for (const char* name : kNames) copies.push_back(std::string("C/DATA/") + name);
  std::sort(copies.begin(), copies.end());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("backup " + std::to_string(run + 1));
    const int exitCode = Backup(run);
    bool allNew = true;
    for (int i = 0; i < 5; ++i) {
      const std::string path = repo_ + "/C/DATA/" + kNames[i];
      ASSERT_TRUE(server_->exists(path)) << path;
      const std::string now = server_->readFile(path);
      const bool fresh = now == Version(i, run);
      EXPECT_TRUE(fresh || (run > 0 && now == Version(i, run - 1)))
          << path << ": " << now.size() << " bytes, neither version";
      allNew = allNew && fresh;
    }
    // These servers take every upload: exit 0, and only over new copies.
    EXPECT_EQ(exitCode, BATCH_EXIT_OK) << ::testing::PrintToString(batch_.messages)
                                       << ::testing::PrintToString(host_.messageBoxes);
    EXPECT_TRUE(allNew);
    EXPECT_EQ(server_->filesBelow(repo_), copies);
    const auto said = std::count_if(
        host_.messageBoxes.begin(), host_.messageBoxes.end(),
        [](const std::string& box) { return box.find("Does Not Rename Files") != box.npos; });
    if (c.renames)
      EXPECT_EQ(said, 0) << ::testing::PrintToString(host_.messageBoxes);
    else
      EXPECT_TRUE(said >= 1 && said <= c.connections)
          << "once per connection: " << ::testing::PrintToString(host_.messageBoxes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BatchRightsTest,
    ::testing::Values(
        RightsCase{"pyftpdlib_1", ServerKind::Pyftpdlib, "", true, 1},
        RightsCase{"pyftpdlib_2", ServerKind::Pyftpdlib, "", true, 2},
        RightsCase{"vsftpd_1", ServerKind::Vsftpd, "", true, 1},
        RightsCase{"vsftpd_2", ServerKind::Vsftpd, "", true, 2},
        RightsCase{"NoRenameNoDelete_1", ServerKind::Pyftpdlib, "perm=elramwMT\n", false, 1},
        RightsCase{"NoRenameNoDelete_2", ServerKind::Pyftpdlib, "perm=elramwMT\n", false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
