// A profile with a wrong password, double-clicked, against pyftpdlib: the message names the
// server's refusal, and the login is tried once.
#include <gtest/gtest.h>

#include "tests/support/real_servers.h"
#include "tests/ui/view_cmd_env.h"

namespace {

class ViewLoginRefusedTest : public testsupport::RealServerTest, public viewcmd::Env {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    WriteLocalProfile("Wrong", "127.0.0.1:" + std::to_string(server().port()), server().user(),
                      "not-the-password", "");
    MakeView();
  }
  void TearDown() override {
    if (session_) TearDownEnv();
  }
};

TEST_F(ViewLoginRefusedTest, TheMessageGivesTheServersReplyAfterOneAttempt) {
  ProgramSettings().nRetry = 3;
  DoubleClick("Wrong");
  EXPECT_EQ(session_->m_bConnected, 0);
  ASSERT_FALSE(host_.messageBoxes.empty());
  EXPECT_EQ(host_.messageBoxes.back(), "Error: 530 Authentication failed.")
      << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_FALSE(host_.HasStatusContaining(0, "Login in failed retrying"));
  EXPECT_EQ(server().waitForLog("failed login", 1), 1) << server().log();
}

}  // namespace
