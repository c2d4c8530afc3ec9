// How the view follows the session's end and the refusals that do not end it: a 421 at any
// point leaves the profile folder to reconnect from, a refused folder change keeps the
// session, and Cancel in a password prompt says nothing.
#include <gtest/gtest.h>

#include "tests/support/scripted_server.h"
#include "tests/ui/view_cmd_env.h"

using testsupport::Reply;
using viewcmd::Env;
using NameList = std::vector<std::string>;

namespace {

const char kListing[] =
    "drwxr-xr-x   2 user  group     4096 Jan  1 00:00 pub\r\n"
    "-rw-r--r--   1 user  group     1000 Jan  1 00:00 README\r\n";

class ViewSessionTest : public viewcmd::ScriptedProfileTest {
 protected:
  ViewSessionTest() : ScriptedProfileTest(kListing) {}
  void Connect() {
    ScriptedProfileTest::Connect();
    ASSERT_EQ(Names(), (NameList{"pub", "README"}));
  }
  // The view is back at the profile folder with the 421 text shown, and connects again.
  void ExpectLostAndReconnectable() {
    ASSERT_FALSE(host_.messageBoxes.empty());
    EXPECT_EQ(host_.messageBoxes.back(), "421 Timeout.");
    EXPECT_EQ(session_->m_bConnected, 0);
    EXPECT_EQ(session_->m_sockCtrl, plat::INVALID_SOCKET);
    EXPECT_EQ(Names(), NameList{"Scripted"});
    EXPECT_TRUE(View().IsButtonEnabled(ID_CONNECT));
    EXPECT_FALSE(View().IsButtonEnabled(ID_DISCONNECT));
    host_.messageBoxes.clear();
    DoubleClick("Scripted");
    EXPECT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
    EXPECT_EQ(Names(), (NameList{"pub", "README"}));
    EXPECT_TRUE(host_.messageBoxes.empty());
  }
};

TEST_F(ViewSessionTest, A421AnsweringAFolderChangeEndsTheSession) {
  Connect();
  server_.expect("CWD", Reply::line("421 Timeout."));
  DoubleClick("pub");
  ExpectLostAndReconnectable();
}

// The server said goodbye after its last reply; the next command reads it first.
TEST_F(ViewSessionTest, AnUnsolicited421BeforeTheNextReplyEndsTheSession) {
  Connect();
  server_.expect("PWD", Reply().send("257 \"/\" is the current directory\r\n421 Timeout.\r\n"));
  View().RunCommand(ID_UP_ONE_LEVEL);
  EXPECT_NE(session_->m_szCurDir, "imeout.");
  ExpectLostAndReconnectable();
}

TEST_F(ViewSessionTest, A421InsideTheListingWaitEndsTheSession) {
  Connect();
  server_.expect("LIST", Reply::line("421 Timeout."));
  View().RunCommand(ID_REFRESH);
  ExpectLostAndReconnectable();
}

// A refused folder change (4yz, 5yz) shows the reply and keeps the session and its list.
TEST_F(ViewSessionTest, ARefusedFolderChangeKeepsTheSession) {
  for (const char* reply : {"450 Folder busy, try later", "550 No access"}) {
    Connect();
    host_.messageBoxes.clear();
    server_.expect("CWD", Reply::line(reply));
    DoubleClick("pub");
    ASSERT_FALSE(host_.messageBoxes.empty()) << reply;
    EXPECT_EQ(host_.messageBoxes.back(), reply);
    EXPECT_EQ(session_->m_bConnected, 1) << reply;
    EXPECT_NE(session_->m_sockCtrl, plat::INVALID_SOCKET) << reply;
    EXPECT_EQ(Names(), (NameList{"pub", "README"})) << reply;
    EXPECT_TRUE(View().IsButtonEnabled(ID_DISCONNECT)) << reply;
  }
}

TEST_F(ViewSessionTest, CancelInThePasswordPromptSaysNothing) {
  ProgramSettings().nRetry = 3;
  Commands().runOpenConnection = [this](OPEN_CONNECTION& v) {
    v.strHost = "127.0.0.1:" + std::to_string(server_.port());
    v.strUser = "u";
    v.strPassword.clear();
    return true;
  };
  View().RunCommand(ID_CONNECT);  // the scripted host answers the prompt with Cancel
  EXPECT_EQ(host_.passwordPrompts, 1);
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(session_->m_bConnected, 0);
  EXPECT_EQ(Names(), NameList{"Scripted"});
}

}  // namespace
