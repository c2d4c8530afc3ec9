// The window against servers reached by IPv6 and against vsftpd with one data connection mode
// switched off: a profile connects, lists, downloads, uploads, renames and deletes byte for
// byte with no setting changed by hand, and keeps the mode that worked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/real_servers.h"
#include "tests/ui/view_cmd_env.h"
#include "view/view_transfers.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ServerKind;
using viewcmd::Env;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ReachCase {
  const char* name;
  ServerKind kind;
  const char* address;  // where the server listens
  const char* config;   // vsftpd lines
  int passive;          // the Preferences setting
  const char* learned;  // the profile's "PASV" afterwards ("AUTO": as written, no fallback)
  friend void PrintTo(const ReachCase& c, std::ostream* os) { *os << c.name; }
};

class ViewReachTest : public ::testing::TestWithParam<ReachCase>, public Env {
 protected:
  void SetUp() override {
    const ReachCase& c = GetParam();
    server_ = testsupport::startServerOrSkip(c.kind, c.address, c.config);
    if (!server_) return;
    SetUpEnv();
    ProgramSettings().bPassive = c.passive;
    ProgramSettings().cTransferMode = 'I';
    ProgramSettings().strEmail = "guest@example.org";
    // "[::1]:port" or "127.0.0.1:port".
    WriteLocalProfile("Reach", server_->hostField(), server_->user(),
                      server_->password().empty() ? "guest@example.org" : server_->password(),
                      server_->uploadDir());
    dir_in_ = server_->uploadDir() == "/" ? "" : server_->uploadDir().substr(1) + "/";
    MakeView();
    InstallTransferCommands(View());  // as the program does for its window
  }
  void TearDown() override {
    TheTransferHooks() = TransferHooks{};
    if (session_) TearDownEnv();
  }
  std::unique_ptr<testsupport::RealFtpServer> server_;
  std::string dir_in_;  // the profile's folder below the server's root, "" or "pub/"
};

TEST_P(ViewReachTest, ProfileListsDownloadsUploadsRenamesAndDeletes) {
  if (!server_) return;
  const ReachCase& c = GetParam();
  std::string bytes(180000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37) >> 1);
  server_->writeFile(dir_in_ + "down.bin", bytes);

  Commands().OpenProfile("Reach");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(Names(), std::vector<std::string>{"down.bin"});

  const fs::path target = dir_ / "chosen";
  fs::create_directories(target);
  TheTransferHooks().chooseDownloadFolder = [&](QWidget*, const std::string&, const std::string&,
                                                const std::string&) {
    return std::optional<std::string>(target.string());
  };
  Select({"down.bin"});
  ASSERT_TRUE(View().RunCommand(ID_DOWNLOAD));
  EXPECT_TRUE(ReadFile(target / "down.bin") == bytes);

  const fs::path local = dir_ / "local" / "up.bin";
  std::ofstream(local, std::ios::binary) << bytes.substr(999);
  TheTransferHooks().chooseUploadFile = [&](QWidget*, const std::string&, const std::string&) {
    return std::optional<std::string>(local.string());
  };
  ASSERT_TRUE(View().RunCommand(ID_UPLOAD));
  EXPECT_TRUE(server_->readFile(dir_in_ + "up.bin") == bytes.substr(999));
  ASSERT_GE(Row("up.bin"), 0) << ::testing::PrintToString(Names());

  Commands().OnLabelEdit(Row("up.bin"), QStringLiteral("moved.bin"));
  ProcessUntil([&] { return Row("moved.bin") >= 0; });
  EXPECT_GE(Row("moved.bin"), 0) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_TRUE(server_->readFile(dir_in_ + "moved.bin") == bytes.substr(999));
  EXPECT_FALSE(server_->exists(dir_in_ + "up.bin"));

  Select({"moved.bin"});
  Answer({Click(IDOK)});
  View().RunCommand(ID_DELETE);
  EXPECT_FALSE(server_->exists(dir_in_ + "moved.bin"));
  EXPECT_EQ(Names(), std::vector<std::string>{"down.bin"});
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);

  // A fallback is said and kept in the profile; without one, the profile stays as it was.
  EXPECT_EQ(host_.HasStatusContaining(0, "Mode Failed: Using"), std::string(c.learned) != "AUTO");
  EXPECT_EQ(ReadProfile("Reach").strPasv, c.learned);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ViewReachTest,
    ::testing::Values(ReachCase{"PyftpdlibOnIpv6", ServerKind::Pyftpdlib, "::1", "", 1, "AUTO"},
                      ReachCase{"VsftpdOnIpv6Active", ServerKind::Vsftpd, "::1", "", 0, "AUTO"},
                      ReachCase{"VsftpdOnIpv6Passive", ServerKind::Vsftpd, "::1", "", 1, "AUTO"},
                      ReachCase{"VsftpdWithoutPort", ServerKind::Vsftpd, "127.0.0.1",
                                "port_enable=NO\n", 0, "PASSIVE"},
                      ReachCase{"VsftpdWithoutPasv", ServerKind::Vsftpd, "127.0.0.1",
                                "pasv_enable=NO\n", 1, "ACTIVE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
