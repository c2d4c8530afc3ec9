// The window against vsftpd with one data connection mode switched off: opening a profile
// lists the folder in the mode that works, with nothing changed by hand, the status bar says
// so, and the profile keeps the mode for its next connection, which starts with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/real_servers.h"
#include "tests/ui/view_cmd_env.h"

namespace {

using viewcmd::Env;

struct ModeCase {
  const char* name;
  std::string config;  // vsftpd lines
  int passivePreference;
  const char* learned;  // the profile's PASV afterwards
};

class ViewDataModeTest : public ::testing::TestWithParam<ModeCase>, public Env {
 protected:
  void SetUp() override {
    std::string why;
    bool missing = false;
    server_ = testsupport::startServer(testsupport::ServerKind::Vsftpd, &why, &missing,
                                       GetParam().config);
    if (!server_) {
      if (missing) {
        testsupport::skipOrFail(why);
      } else {
        FAIL() << why;
      }
      return;
    }
    SetUpEnv();
    ProgramSettings().bPassive = GetParam().passivePreference;
    // With every field filled the profile connects without asking; an anonymous login's
    // password is the e-mail setting.
    ProgramSettings().strEmail = "guest@example.org";
    WriteLocalProfile("Nat", "127.0.0.1:" + std::to_string(server_->port()), server_->user(),
                      "guest@example.org", server_->uploadDir());
    MakeView();
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

TEST_P(ViewDataModeTest, ProfileConnectsListsAndRemembersTheModeThatWorked) {
  if (!server_) return;
  const ModeCase& c = GetParam();
  server_->writeFile("pub/seen.txt", "x");
  Commands().OpenProfile("Nat");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(Names(), std::vector<std::string>{"seen.txt"});
  EXPECT_TRUE(host_.HasStatusContaining(0, "Mode Failed: Using"));
  EXPECT_EQ(ReadProfile("Nat").strPasv, c.learned);

  // The next connection starts in the learned mode: no failed try, nothing said.
  session_->Quit();
  session_->m_bConnected = 0;
  host_.status[0].clear();
  Commands().OpenProfile("Nat");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(Names(), std::vector<std::string>{"seen.txt"});
  EXPECT_FALSE(host_.HasStatusContaining(0, "Mode Failed"));
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
}

INSTANTIATE_TEST_SUITE_P(
    Vsftpd, ViewDataModeTest,
    ::testing::Values(ModeCase{"WithoutPort", "port_enable=NO\n", 0, "PASSIVE"},
                      ModeCase{"WithoutPassive", "pasv_enable=NO\n", 1, "ACTIVE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
