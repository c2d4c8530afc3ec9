// How the view follows the session's end and the refusals that do not end it: a 421 at any
// point leaves the profile folder to reconnect from, a refused folder change keeps the
// session, Cancel in a password prompt says nothing, and the real Connecting window's
// Cancel ends a connection attempt.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>

#include "app/main_frame.h"
#include "app/qt_session_host.h"
#include "dialogs/connecting_dlg.h"
#include "tests/support/scripted_server.h"
#include "tests/ui/view_cmd_env.h"

using testsupport::Reply;
using viewcmd::Env;
using NameList = std::vector<std::string>;

namespace {

const char kListing[] =
    "drwxr-xr-x   2 user  group     4096 Jan  1 00:00 pub\r\n"
    "-rw-r--r--   1 user  group     1000 Jan  1 00:00 README\r\n";

class ViewSessionTest : public ::testing::Test, public Env {
 protected:
  void SetUp() override {
    SetUpEnv();
    server_.setDefault("LIST", Reply::retrieve(kListing));
    WriteLocalProfile("Scripted", "127.0.0.1:" + std::to_string(server_.port()), "u", "p", "");
    MakeView();
  }
  void TearDown() override { TearDownEnv(); }
  void Connect() {
    Commands().OpenProfile("Scripted");
    ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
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
  testsupport::ScriptedFtpServer server_;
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

// The real window: Cancel in the Connecting window ends an attempt on a host that never
// greets, at once and without retries.
TEST(ConnectingWindowCancel, EndsTheAttemptOnASilentHost) {
  char pattern[] = "/tmp/ferrow-connecting-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ProgramSettings() = PROGRAM_SETTINGS{};
  ProgramSettings().strProgramDir = dir + "/";
  ProgramSettings().nTimeLimit = 30;
  ProgramSettings().nRetry = 3;
  testsupport::ScriptedFtpServer server;
  server.setGreeting(Reply().hang());
  {
    CMainFrame frame;
    CQtSessionHost host;
    host.Attach(&frame);
    CFtpSession session(host);
    CConnectingDlg* dlg = frame.ConnectingDlg();
    QPushButton* cancel = dlg->findChild<QPushButton*>(QStringLiteral("2"));
    ASSERT_NE(cancel, nullptr);
    bool clicked = false;
    // Pressed once the window is up and the engine waits for the greeting.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (!clicked && dlg->isVisible() && server.connectionCount() > 0) {
        clicked = true;
        cancel->click();
      }
    });
    timer.start(20);
    EXPECT_EQ(session.ConnectSequence("127.0.0.1:" + std::to_string(server.port()), "u", "p"), -1);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(session.m_szLastError, "");
    EXPECT_EQ(session.m_bConnected, 0);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(server.connectionCount(), 1);
    host.Attach(nullptr);
  }
  ProgramSettings() = PROGRAM_SETTINGS{};
  std::filesystem::remove_all(dir);
}

}  // namespace
