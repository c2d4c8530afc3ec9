// Staying connected from the window, against vsftpd with a two-second idle limit: the
// keep-alive holds the session, and a session the server ended meanwhile is made again by the
// next command (Refresh, Download, Upload) without a dialog, in the folder it was in. A
// reconnect that cannot be made is told once and the window leaves the session.
#include <poll.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <chrono>
#include <functional>
#include <thread>

#include "app/main_frame_drop.h"
#include "app/transcript_pane.h"
#include "tests/ui/view_xfer_fixture.h"
#include "view/view_commands.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ViewReconnectTest : public xfertest::XferTest {
 protected:
  ViewReconnectTest() {
    kind_ = testsupport::ServerKind::Vsftpd;
    extraConfig_ = "idle_session_timeout=2\n";
  }

  // Connected, the list showing /pub.
  void ConnectToPub() {
    Connect();
    ASSERT_EQ(Session().ChangeDir("/pub"), 2);
    View().DeleteAllItems();
    Session().m_bListingStale = 1;
    View().PopulateRemote();
  }

  // Events run for about `span`, as an idle window does.
  static void RunEventsFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      std::this_thread::sleep_for(10ms);
    }
  }

  // Waits (at most 10 s, events running) until the server has ended the idle session.
  bool WaitForIdleTimeout() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd = {Session().m_sockCtrl, POLLIN, 0};
      if (::poll(&fd, 1, 50) > 0) return true;
      QCoreApplication::processEvents();
    }
    return false;
  }

  int Logins() const {
    const QString text = app_->MainFrame()->Transcript()->PlainText();
    return static_cast<int>(text.count(QStringLiteral("USER anonymous")));
  }
  bool TranscriptHas(const char* text) const {
    return app_->MainFrame()->Transcript()->PlainText().contains(QString::fromLatin1(text));
  }
};

TEST_F(ViewReconnectTest, TheKeepAliveHoldsAnIdleSessionAndZeroTurnsItOff) {
  if (!server_) return;
  for (int every : {1, 0}) {
    SCOPED_TRACE(every);
    ProgramSettings().nKeepAlive = every;
    ConnectToPub();
    RunEventsFor(4500ms);
    EXPECT_EQ(Session().NoticeLostConnection(), every == 0);
    Session().Quit();
  }
}

// The command that finds the session ended runs after a quiet reconnect.
TEST_F(ViewReconnectTest, TheNextCommandReconnectsQuietlyAndRuns) {
  if (!server_) return;
  ProgramSettings().nKeepAlive = 0;
  server().writeFile("pub/there.txt", "in pub");
  const fs::path local = dir_ / "local" / "up.txt";
  xfertest::WriteFile(local, "uploaded");
  TheTransferHooks().chooseDownloadFolder = [&](QWidget*, const std::string&, const std::string&,
                                                const std::string&) -> std::optional<std::string> {
    return (dir_ / "local").string();
  };
  TheTransferHooks().chooseUploadFile = [&](QWidget*, const std::string&,
                                            const std::string&) -> std::optional<std::string> {
    return local.string();
  };
  struct Command {
    const char* name;
    int id;
    std::function<bool()> done;
  };
  const Command commands[] = {
      {"Refresh", ID_REFRESH, [this] { return Row("there.txt") >= 0; }},
      {"Download", ID_DOWNLOAD,
       [this] { return xfertest::ReadFile(dir_ / "local" / "there.txt") == "in pub"; }},
      {"Upload", ID_UPLOAD, [this] { return server().readFile("pub/up.txt") == "uploaded"; }},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    ConnectToPub();
    if (c.id == ID_DOWNLOAD) Select({"there.txt"});
    const int loginsBefore = Logins();
    ASSERT_TRUE(WaitForIdleTimeout());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(View().RunCommand(c.id));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("Ferrow:"), std::string::npos) << said;  // no message box
    EXPECT_EQ(Session().m_bConnected, 1);
    EXPECT_EQ(Logins(), loginsBefore + 1);
    EXPECT_TRUE(c.done());
    ASSERT_EQ(Session().GetCurrentDir(), 2);
    EXPECT_EQ(Session().m_szCurDir, "/pub");
    Session().Quit();
  }
  EXPECT_TRUE(TranscriptHas("CWD /pub"));
}

// Files dropped on the window after the server ended the idle session: reconnected quietly,
// then uploaded into the folder the session was in.
TEST_F(ViewReconnectTest, ADropReconnectsQuietlyAndUploads) {
  if (!server_) return;
  ProgramSettings().nKeepAlive = 0;
  const fs::path local = dir_ / "local" / "dropped.txt";
  xfertest::WriteFile(local, "dropped");
  ConnectToPub();
  const int loginsBefore = Logins();
  ASSERT_TRUE(WaitForIdleTimeout());
  testing::internal::CaptureStderr();
  OnDropFiles(*app_->MainFrame(), View(), Session(), {local.string()});
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("Ferrow:"), std::string::npos) << said;  // no message box
  EXPECT_EQ(Session().m_bConnected, 1);
  EXPECT_EQ(Logins(), loginsBefore + 1);
  EXPECT_EQ(server().readFile("pub/dropped.txt"), "dropped");
  Session().Quit();
}

// A double-click on a folder of the list, not a command id: the same quiet reconnect, and the
// folder opens (a lost session is no profile folder).
TEST_F(ViewReconnectTest, ADoubleClickedFolderOpensAfterAQuietReconnect) {
  if (!server_) return;
  ProgramSettings().nKeepAlive = 0;
  server().writeFile("pub/sub/inner.txt", "inner");
  ConnectToPub();
  const int loginsBefore = Logins();
  ASSERT_TRUE(WaitForIdleTimeout());
  Select({"sub"});
  testing::internal::CaptureStderr();
  View().Commands().OpenSelectedItem();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("Ferrow:"), std::string::npos) << said;
  EXPECT_EQ(Session().m_bConnected, 1);
  EXPECT_EQ(Logins(), loginsBefore + 1);
  EXPECT_GE(Row("inner.txt"), 0);
  ASSERT_EQ(Session().GetCurrentDir(), 2);
  EXPECT_EQ(Session().m_szCurDir, "/pub/sub");
}

TEST_F(ViewReconnectTest, AReconnectThatFailsIsToldOnceAndTheSessionLeft) {
  if (!server_) return;
  ProgramSettings().nKeepAlive = 0;
  ConnectToPub();
  ASSERT_TRUE(WaitForIdleTimeout());
  server_.reset();  // stopped by its PID
  testing::internal::CaptureStderr();
  ASSERT_TRUE(View().RunCommand(ID_REFRESH));
  const std::string said = testing::internal::GetCapturedStderr();
  std::size_t messages = 0;
  for (std::size_t at = said.find("Ferrow:"); at != std::string::npos;
       at = said.find("Ferrow:", at + 1))
    ++messages;
  EXPECT_EQ(messages, 1u) << said;
  EXPECT_NE(said.find("Reconnecting Failed"), std::string::npos) << said;
  EXPECT_EQ(Session().m_bConnected, 0);
  EXPECT_FALSE(Session().CanReconnect());
}

}  // namespace
