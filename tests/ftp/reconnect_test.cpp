// A session the server ended (vsftpd's idle limit, a server that went away) is noticed while
// idle, marked lost with the server's words, and made again by Reconnect: the same login, the
// folder it was in. A reconnect that cannot be made says why once.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ftp/listing_service.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/real_engine_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;

class ReconnectTest : public enginetest::RealEngineTest {
 protected:
  ReconnectTest() : RealEngineTest(testsupport::ServerKind::Vsftpd) {
    extraConfig_ = "idle_session_timeout=2\n";
  }
  void SetUp() override {
    RealEngineTest::SetUp();
    if (!server_) return;
    ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server().port()), server().user(),
                                    server().password()),
              0)
        << ftp().m_szLastError;
    ASSERT_EQ(ftp().ChangeDir("/pub"), 2);
  }

  // Waits (at most 10 s) until the server has ended the idle session: its 421 is waiting.
  bool WaitForIdleTimeout() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd = {ftp().m_sockCtrl, POLLIN, 0};
      if (::poll(&fd, 1, 100) > 0) return true;
    }
    return false;
  }
  int Logins() const {
    int n = 0;
    for (const std::string& line : host_.sentLines) n += line.rfind("USER ", 0) == 0;
    return n;
  }
};

TEST_F(ReconnectTest, AnIdleTimeoutIsNoticedAndTheSessionMadeAgainInItsFolder) {
  ASSERT_TRUE(WaitForIdleTimeout());
  EXPECT_TRUE(ftp().NoticeLostConnection());
  EXPECT_TRUE(ftp().m_bSessionLost);
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_NE(ftp().m_szLastError.find("421"), std::string::npos) << ftp().m_szLastError;
  ASSERT_TRUE(ftp().CanReconnect());

  host_.ClearRecords();
  ASSERT_EQ(ftp().Reconnect(), 0) << ftp().m_szLastError;
  EXPECT_EQ(ftp().m_bConnected, 1);
  EXPECT_FALSE(ftp().m_bSessionLost);
  EXPECT_EQ(Logins(), 1);
  // Quietly: no Connecting window, no message.
  EXPECT_TRUE(host_.messageBoxes.empty());
  EXPECT_EQ(std::count(host_.connectingShows.begin(), host_.connectingShows.end(), true), 0);
  ASSERT_EQ(ftp().GetCurrentDir(), 2);
  EXPECT_EQ(ftp().m_szCurDir, "/pub");
}

// A NOOP now and then keeps the session past the server's idle limit.
TEST_F(ReconnectTest, KeepAliveKeepsTheSessionPastTheIdleLimit) {
  const auto end = std::chrono::steady_clock::now() + 4500ms;
  int noops = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    if (ftp().IdleMilliseconds() >= 1000) {
      ASSERT_EQ(ftp().KeepAlive(), 2) << ftp().m_szLastError;
      ++noops;
    }
  }
  EXPECT_GE(noops, 3);
  EXPECT_FALSE(ftp().NoticeLostConnection());
  EXPECT_EQ(ftp().ChangeDir("/"), 2);
}

// The server is gone: the reconnect fails, the session stays lost, and the cause names both
// the end of the session and why it could not be made again.
TEST_F(ReconnectTest, AReconnectToAStoppedServerFailsWithItsCause) {
  server_.reset();  // stopped by its PID
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!ftp().NoticeLostConnection() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(ftp().m_bSessionLost);
  host_.ClearRecords();
  EXPECT_EQ(ftp().Reconnect(), -1);
  EXPECT_TRUE(ftp().m_bSessionLost);
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_NE(ftp().m_szLastError.find("Reconnecting Failed: Connection refused"), std::string::npos)
      << ftp().m_szLastError;
  EXPECT_TRUE(host_.messageBoxes.empty());  // the window tells it, once
}

// A password typed at the login prompt serves the reconnect too: nobody is asked again.
using ReconnectTypedPasswordTest = enginetest::RealEngineTest;

TEST_F(ReconnectTypedPasswordTest, APasswordTypedAtThePromptIsNotAskedForAgain) {
  if (!server_) return;
  host_.passwords = {server().password()};
  ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server().port()), server().user(), ""), 0)
      << ftp().m_szLastError;
  ASSERT_EQ(host_.passwordPrompts, 1);
  // The connection ends under the session (as a reset does): noticed while idle.
  ::shutdown(ftp().m_sockCtrl, SHUT_RDWR);
  ASSERT_TRUE(ftp().NoticeLostConnection());
  ASSERT_EQ(ftp().Reconnect(), 0) << ftp().m_szLastError;
  EXPECT_EQ(host_.passwordPrompts, 1);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
  // A session ended on purpose is not made again.
  ftp().Quit();
  EXPECT_FALSE(ftp().CanReconnect());
  EXPECT_EQ(ftp().Reconnect(), -1);
}

// Where a reconnect goes back to, against exact replies: the folder the session stood in by the
// last change the server accepted, also when the PWD after it never came; and a reconnect that
// does not get back there fails, for a relative name would then act in another folder.
class ReconnectFolderTest : public enginetest::EngineTest {
 protected:
  using Reply = testsupport::Reply;
  static Reply Pwd(const std::string& dir) { return Reply::line("257 \"" + dir + "\""); }
  // Logged in with "/" as the login folder, then in /REPO/ROOT.
  void LogInToRoot() {
    server_.expect("PWD", Pwd("/"));
    ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server_.port()), "u", "p"), 0)
        << ftp().m_szLastError;
    server_.expect("PWD", Pwd("/REPO/ROOT"));
    ASSERT_EQ(ftp().ChangeDir("/REPO/ROOT"), 2);
  }
  // Lines of the reconnect's connection from its login on.
  std::vector<std::string> AfterLogin() const {
    std::vector<std::string> lines = server_.lines(1);
    lines.erase(lines.begin(), std::find(lines.begin(), lines.end(), "SYST"));
    return lines;
  }

  testsupport::ScriptedFtpServer server_;
};

TEST_F(ReconnectFolderTest, A421InPlaceOfThePwdAfterACdupReturnsToTheParent) {
  LogInToRoot();
  server_.expect("CDUP", Reply::line("250 OK"));
  server_.expect("PWD", Reply::line("421 Timeout").close());
  ftp().ParentDir();
  ASSERT_TRUE(ftp().CanReconnect());
  server_.expect("PWD", Pwd("/"));
  server_.expect("PWD", Pwd("/REPO"));
  ASSERT_EQ(ftp().Reconnect(), 0) << ftp().m_szLastError;
  EXPECT_EQ(AfterLogin(), (std::vector<std::string>{"SYST", "CWD /REPO", "PWD"}));
  EXPECT_EQ(KnownCurrentDir(ftp()), "/REPO");
}

TEST_F(ReconnectFolderTest, A421InPlaceOfThePwdAfterACwdReturnsToTheNewFolder) {
  LogInToRoot();
  server_.expect("PWD", Reply::line("421 Timeout").close());
  ftp().ChangeDir("sub/../other/");
  ASSERT_TRUE(ftp().CanReconnect());
  server_.expect("PWD", Pwd("/"));
  server_.expect("PWD", Pwd("/REPO/ROOT/other"));
  ASSERT_EQ(ftp().Reconnect(), 0) << ftp().m_szLastError;
  EXPECT_EQ(AfterLogin(), (std::vector<std::string>{"SYST", "CWD /REPO/ROOT/other", "PWD"}));
}

// The folder cannot be entered again, or the server says it stands elsewhere: the reconnect
// fails with the cause, and the session stays lost (a later reconnect tries again).
TEST_F(ReconnectFolderTest, AReconnectThatDoesNotGetBackToItsFolderFails) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Reply>> back;  // the replies after the login's PWD
    const char* cause;
  };
  const Case cases[] = {
      {"refused", {{"CWD", Reply::line("550 No such folder")}}, "550 No such folder"},
      {"elsewhere", {{"CWD", Reply::line("250 OK")}, {"PWD", Pwd("/elsewhere")}}, "/elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.expect("PWD", Pwd("/"));
    ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server_.port()), "u", "p"), 0);
    server_.expect("PWD", Pwd("/REPO"));
    ASSERT_EQ(ftp().ChangeDir("/REPO"), 2);
    server_.expect("NOOP", Reply::line("421 Bye").close());
    ftp().KeepAlive();
    ASSERT_TRUE(ftp().CanReconnect());
    server_.expect("PWD", Pwd("/"));
    for (const auto& [verb, reply] : c.back) server_.expect(verb, reply);
    EXPECT_EQ(ftp().Reconnect(), -1);
    EXPECT_EQ(ftp().m_bConnected, 0);
    EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
    EXPECT_TRUE(ftp().CanReconnect());
    EXPECT_NE(ftp().m_szLastError.find("Reconnecting Failed"), std::string::npos)
        << ftp().m_szLastError;
    EXPECT_NE(ftp().m_szLastError.find("/REPO"), std::string::npos) << ftp().m_szLastError;
    EXPECT_NE(ftp().m_szLastError.find(c.cause), std::string::npos) << ftp().m_szLastError;
    ftp().Quit();
  }
}

}  // namespace
