// The control connection and the connection sequence against pyftpdlib and vsftpd.
#include "tests/ftp/engine_fixture.h"
#include "tests/support/real_servers.h"

namespace {

using testsupport::RealServerParamTest;

// Checks the engine's control channel at two levels: single commands over a socket the test opens
// itself, and the whole login through ConnectSequence. The environment is set up before the server
// starts, and a test returns early when server_ is null. Results are read from return values, the
// engine's reply fields and the status lines recorded by host_.
class RealControlTest : public RealServerParamTest, public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    RealServerParamTest::SetUp();
  }
  void TearDown() override { TearDownEnv(); }
  // The inner parentheses make the right side a std::string, since two C strings cannot be added;
  // port 2121 gives "localhost:2121".
  std::string Host(const char* name) { return name + (":" + std::to_string(server().port())); }
};

TEST_P(RealControlTest, ExchangesCommandsByNameAndByAddress) {
  if (!server_) return;
  for (const char* name : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(name);
    host_.ClearRecords();
    SOCKET s = ftp().Connect(Host(name), "ftp", "tcp");
    ASSERT_NE(s, plat::INVALID_SOCKET) << host_.LastStatus(0);
    EXPECT_EQ(host_.HasStatus(0, "Connecting To " + Host(name)), name[0] == 'l');
    // Quit takes no socket argument, so the one from Connect has to be stored here first.
    ftp().m_sockCtrl = s;
    EXPECT_EQ(ftp().GetReply(s), 2) << ftp().m_szReply;
    EXPECT_EQ(ftp().m_szReply.substr(0, 3), "220");
    const int user = ftp().Command(s, "USER %s", server().user().c_str());
    // Command returns the reply's first digit: 230 gives 2 and 331 gives 3, and either may answer
    // USER.
    EXPECT_TRUE(user == 2 || user == 3) << ftp().m_szReply;
    EXPECT_EQ(ftp().Command(s, "NOOP"), 2) << ftp().m_szReply;
    EXPECT_EQ(ftp().m_nLastReply, 200);
    EXPECT_EQ(ftp().Command(s, "NOSUCHCOMMAND"), 5);
    EXPECT_EQ(ftp().Quit(), 1);
    EXPECT_EQ(ftp().m_nLastReply, 221);
    EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
  }
}

TEST_P(RealControlTest, ConnectSequenceEndToEnd) {
  if (!server_) return;
  const std::string host = Host("127.0.0.1");
  ASSERT_EQ(ftp().ConnectSequence(host, server().user(), server().password()), 0)
      << ftp().m_szLastError;
  EXPECT_EQ(ftp().m_bConnected, 1);
  EXPECT_EQ(ftp().m_nSystemType, 6010);  // both say "UNIX Type: L8"
  // At this point the field holds the raw PWD reply with its code, not a bare path.
  EXPECT_EQ(ftp().m_szCurDir.substr(0, 3), "257");
  EXPECT_EQ(ftp().m_strHost, host);
  EXPECT_EQ(host_.LastStatus(0), "Retrieving Directory...");
  EXPECT_TRUE(host_.unsupportedMessages.empty());
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "PWD"), 2);
  EXPECT_EQ(ftp().Quit(), 1);
  EXPECT_EQ(ftp().m_bConnected, 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealControlTest, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

// vsftpd serves anonymous users only and asks them no password: pyftpdlib alone.
class RealLoginTest : public testsupport::RealServerTest, public enginetest::EngineEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    RealServerTest::SetUp();
  }
  void TearDown() override { TearDownEnv(); }
};

// pyftpdlib closes the connection after its third refusal: retries would end in "Connection
// closed by server" instead of the reason.
TEST_F(RealLoginTest, WrongPasswordFailsOnceWithTheServersText) {
  if (!server_) return;
  // With retries allowed, the single failed login in the server's log shows that a refused
  // password is not tried again.
  ProgramSettings().nRetry = 3;
  const std::string host = "127.0.0.1:" + std::to_string(server().port());
  EXPECT_EQ(ftp().ConnectSequence(host, server().user(), "wrong"), -1);
  EXPECT_EQ(ftp().m_szLastError, "530 Authentication failed.");
  EXPECT_FALSE(host_.HasStatusContaining(0, "Login in failed retrying"));
  EXPECT_EQ(server().waitForLog("failed login", 1), 1) << server().log();
  EXPECT_EQ(ftp().m_bConnected, 0);
}

}  // namespace
