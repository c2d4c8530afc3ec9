// The connection sequence against the scripted server: retries and their texts, greetings,
// login retries through a gateway, and the server type from SYST.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/files.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

namespace {

using enginetest::EngineTest;
using enginetest::Loopback;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using namespace std::chrono_literals;

// Counts lines equal to the text as a whole, so "PASS bad" would not count "PASS bad2". The cast
// to int lets the result be compared with plain literals without a signed and unsigned mismatch.
int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Runs on the scripted server's default replies, so it fixes the normal course the other tests
// depart from: connect, log in, ask for features, folder and system type, then hide the Connecting
// window.
TEST_F(EngineTest, SequenceConnectsLogsInAndDetectsTheType) {
  ScriptedFtpServer server;
  // ConnectSequence takes no port argument, so the host text must carry the port the scripted
  // server listens on.
  const std::string host = Loopback(server.port());
  EXPECT_EQ(ftp().ConnectSequence(host, "user", "secret"), 0) << ftp().m_szLastError;
  // The whole list is compared, so an extra command or a changed order fails here, not just a
  // missing one.
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"USER user", "PASS secret", "FEAT", "PWD", "SYST"}));
  EXPECT_EQ(ftp().m_bConnected, 1);
  // The same code SystTest expects for "215 UNIX Type: L8".
  EXPECT_EQ(ftp().m_nSystemType, 6010);
  // m_szCurDir keeps the complete PWD reply line, code included, and not just the path between the
  // quotes.
  EXPECT_EQ(ftp().m_szCurDir, "257 \"/\" is the current directory");
  EXPECT_EQ(ftp().m_strHost, host);
  EXPECT_NE(ftp().m_sockCtrl, plat::INVALID_SOCKET);
  // s_addr is in network byte order and INADDR_LOOPBACK in host order, hence the ntohl.
  EXPECT_EQ(ntohl(ftp().m_addrLocal.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(host_.LastStatus(0), "Retrieving Directory...");
  EXPECT_TRUE(host_.HasStatus(0, "Finding "));
  EXPECT_TRUE(host_.HasStatus(0, "Connect To " + host));
  EXPECT_EQ(host_.connectingCaptions,
            (std::vector<std::string>{"Searching for FTP Server " + host, "Connecting to " + host,
                                      "Logon for user user"}));
  // The window is shown once and hidden once; the captions change while it stays open.
  EXPECT_EQ(host_.connectingShows, (std::vector<bool>{true, false}));
  EXPECT_EQ(ftp().Quit(), 1);
}

// A 1xx greeting only announces the real one, so the sequence has to read on. If it took 120 as
// the greeting, 220 would be left to answer USER and every later reply would be one command
// behind.
TEST_F(EngineTest, GreetingAfterPreliminary120) {
  ScriptedFtpServer server;
  // The delay keeps the two replies apart, so the engine has to wait for the 220 instead of
  // finding it right behind the 120.
  server.setGreeting(Reply().send("120 Ready in a moment\r\n").delay(50ms).send("220 Ready\r\n"));
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "secret"), 0);
  EXPECT_EQ(ftp().m_bConnected, 1);
}

// The TCP connect succeeds here and the server refuses in its greeting, so the error is the
// server's line and not a socket error text.
TEST_F(EngineTest, RefusedGreetingFailsWithItsLine) {
  ScriptedFtpServer server;
  server.setGreeting(Reply::line("421 Too many users"));
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "secret"), -1);
  EXPECT_EQ(ftp().m_szLastError, "421 Too many users");
  // The last call must hide the window on the failure path too, or it would stay open after the
  // sequence has returned.
  EXPECT_EQ(host_.connectingShows.back(), false);
}

// An empty Reply sends nothing, so the connection opens and no greeting follows; only the time
// limit can end the wait.
TEST_F(EngineTest, SilentGreetingEndsWithTheTimeLimit) {
  ProgramSettings().nTimeLimit = 1;
  ScriptedFtpServer server;
  server.setGreeting(Reply());
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "secret"), -1);
  EXPECT_EQ(ftp().m_szLastError, "Connection timed out");
  EXPECT_TRUE(host_.HasStatus(0, "Connection timed out"));
}

// One retry setting with what it must produce: the "Connection failed" status texts in order, and
// how many message boxes follow them.
struct RetryCase {
  int retries;
  std::vector<std::string> texts;
  int messageBoxes;
};

class ConnectRetryTest : public EngineTest, public ::testing::WithParamInterface<RetryCase> {};

// Nothing listens on the port, so each attempt is refused at once. With nRetry at 3 the statuses
// count from "1 of 3" to "3 of 3" and then one message box appears; with 0 there is neither a
// count nor a box.
TEST_P(ConnectRetryTest, CountsAndTexts) {
  const RetryCase& c = GetParam();
  ProgramSettings().nRetry = c.retries;
  EXPECT_EQ(ftp().ConnectSequence(Loopback(testsupport::freeLoopbackPort()), "user", "pw"), -1);
  std::vector<std::string> texts;
  // Other progress texts land in the same status list, so only those beginning with "Connection
  // failed" are kept. rfind with position 0 can match at the start only, which makes it a prefix
  // test.
  for (const std::string& t : host_.status[0])
    if (t.rfind("Connection failed", 0) == 0) texts.push_back(t);
  EXPECT_EQ(texts, c.texts);
  EXPECT_EQ(host_.messageBoxes.size(), static_cast<std::size_t>(c.messageBoxes));
  // The case without retries leaves the list empty, so its first element may be read only when a
  // box is expected.
  if (c.messageBoxes) {
    EXPECT_EQ(host_.messageBoxes[0], "Connection failed, Please check profile settings");
  }
  // The reason is the connect error, not whatever an earlier connection left.
  EXPECT_EQ(ftp().m_szLastError, "Connection refused");
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
}

// The retry count becomes part of the test name, giving Retry0 and Retry3. Names within a suite
// must be unique, so a further case needs a different count.
INSTANTIATE_TEST_SUITE_P(
    Retries, ConnectRetryTest,
    ::testing::Values(RetryCase{0, {}, 0},
                      RetryCase{3,
                                {"Connection failed 1 of 3 times", "Connection failed 2 of 3 times",
                                 "Connection failed 3 of 3 times"},
                                1}),
    [](const auto& info) { return "Retry" + std::to_string(info.param.retries); });

// The server refuses until the message box appears, and the box's callback lifts the refusal. All
// three counted failures have passed by then, so success proves that one more attempt is made
// after the box.
TEST_F(EngineTest, LastAttemptFollowsTheMessageBox) {
  ProgramSettings().nRetry = 3;
  ScriptedFtpServer server;
  server.setRefusing(true);
  // The lambda holds the server by reference; that works because the server lives until the end of
  // the test, past the sequence that calls it.
  host_.onMessageBox = [&] { server.setRefusing(false); };
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "pw"), 0) << ftp().m_szLastError;
  EXPECT_TRUE(host_.HasStatus(0, "Connection failed 3 of 3 times"));
  EXPECT_EQ(host_.messageBoxes.size(), 1u);
  EXPECT_EQ(ftp().m_bConnected, 1);
}

TEST_F(EngineTest, DroppedConnectionFailsAtTheGreeting) {
  ScriptedFtpServer server;
  server.dropNextConnections(1);
  // A dropped connection was connected: the greeting fails, not the connect.
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "pw"), -1);
  // A refused connect would give "Connection refused"; this text shows the failure came later,
  // while reading.
  EXPECT_EQ(ftp().m_szLastError, "Connection closed by server");
}

// 451 is a temporary failure, so the login is worth repeating, unlike the 530 replies in
// LoginRefusedTest. The repeats reuse the open connection instead of connecting again.
TEST_F(EngineTest, LoginRetriesOnTheSameConnection) {
  ProgramSettings().nRetry = 2;
  ScriptedFtpServer server;
  server.setDefault("PASS", Reply::line("451 Try again later"));
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "bad"), -1);
  // nRetry counts repeats after the first login: 1 + 2 gives three PASS lines.
  EXPECT_EQ(Count(server.lines(), "PASS bad"), 3);
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_TRUE(host_.HasStatus(0, "Login in failed retrying 1 of 2 times"));
  EXPECT_TRUE(host_.HasStatus(0, "Login in failed retrying 2 of 2 times"));
  // The last failure must not announce a repeat that does not follow.
  EXPECT_FALSE(host_.HasStatusContaining(0, "3 of 2"));
  // When the repeats run out, the server's latest reply is the error, and the connection is closed
  // although it was still usable.
  EXPECT_EQ(ftp().m_szLastError, "451 Try again later");
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
  EXPECT_EQ(ftp().m_bConnected, 0);
}

// A login command, the final refusal it gets and the error text that must result. For a multi-line
// reply, lastError is the closing line only.
struct RefusalCase {
  const char* name;
  const char* command;  // the command the server refuses
  Reply reply;
  const char* lastError;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so it
// must stay in the namespace of RefusalCase. Without it the struct would be printed as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class LoginRefusedTest : public EngineTest, public ::testing::WithParamInterface<RefusalCase> {};

// The same user and password would be refused again, and servers close the connection after
// a few refusals: the sequence ends at once with the server's own words.
TEST_P(LoginRefusedTest, EndsAfterOneAttemptWithTheServersText) {
  // Repeats are allowed by the setting, so a single attempt can only come from the kind of reply.
  ProgramSettings().nRetry = 3;
  ScriptedFtpServer server;
  server.setDefault(GetParam().command, GetParam().reply);
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "bad"), -1);
  EXPECT_EQ(ftp().m_szLastError, GetParam().lastError);
  // USER is counted because it goes out in all the cases, whereas the case that refuses USER may
  // never get as far as PASS.
  EXPECT_EQ(Count(server.lines(), "USER user"), 1);
  EXPECT_EQ(server.connectionCount(), 1);
  EXPECT_FALSE(host_.HasStatusContaining(0, "Login in failed retrying"));
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
  EXPECT_EQ(ftp().m_bConnected, 0);
}

// In the multi-line case both lines carry 530; the hyphen after the first code marks it as a
// continuation, so the text after the final "530 " is what the user sees.
INSTANTIATE_TEST_SUITE_P(
    Replies, LoginRefusedTest,
    ::testing::Values(
        RefusalCase{"Password", "PASS", Reply::line("530 Login incorrect."),
                    "530 Login incorrect."},
        RefusalCase{"User", "USER", Reply::line("530 This FTP server is anonymous only."),
                    "530 This FTP server is anonymous only."},
        RefusalCase{"MultiLine", "PASS",
                    Reply().send("530-Login incorrect.\r\n530 Three strikes and you are out\r\n"),
                    "530 Three strikes and you are out"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty password makes the engine ask the host for one. The answer serves one login attempt
// only, so a mistyped password can be corrected at the next.
TEST_F(EngineTest, EmptyPasswordIsAskedAgainOnEachLoginAttempt) {
  ProgramSettings().nRetry = 1;
  ScriptedFtpServer server;
  // Only "PASS first" is turned down. "PASS second" does not match and gets the server's default
  // answer, which ends the repeats.
  server.expectLine("PASS first", Reply::line("451 Try again later"));
  host_.passwords = {std::string("first"), std::string("second")};
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", ""), 0);
  // One prompt for the first login and one for the single repeat.
  EXPECT_EQ(host_.passwordPrompts, 2);
  EXPECT_EQ(Count(server.lines(), "PASS second"), 1);
}

// Tests in which the connection goes to a gateway. They call StoreGateway and set m_bFirewall
// before the sequence, which reads the stored settings when it starts.
class GatewaySequenceTest : public EngineTest {
 protected:
  // The firewall settings as the firewall page stores them.
  void StoreGateway(const std::string& gateHost, int type) {
    plat::Registry& reg = plat::TheRegistry();
    // ASSERT leaves the current function only, so a failure here returns from the helper and the
    // calling test runs on. It also requires the helper to return void.
    ASSERT_TRUE(reg.CreateKey(plat::RegistryRoot::CurrentUser, kUserKey));
    // All values are stored as text, numbers too. GatePassWord is empty so that the engine has to
    // ask for it. The tests pass a GateHost that carries the scripted server's port and are
    // reached there, although GatePort says 21.
    ASSERT_TRUE(reg.SetValues(plat::RegistryRoot::CurrentUser, kUserKey,
                              {{"GateUserID", "guser"},
                               {"GatePassWord", ""},
                               {"GateHost", gateHost},
                               {"GatePort", "21"},
                               {"GateType", std::to_string(type)}}));
  }
};

// Each attempt goes through the whole chain: log in to the gateway, send site with the target
// host, then log in as the user. Two 451 replies make three attempts. The gateway password is
// asked once and kept for the repeats, while the user's password is asked for each attempt.
TEST_F(GatewaySequenceTest, GatewayPasswordAskedOncePerSequence) {
  ProgramSettings().nRetry = 3;
  ScriptedFtpServer gateway;
  gateway.setDefault("site", Reply::line("200 Connected to ftp.example"));
  // Two expectations for two failing attempts; the third sends "PASS third", which neither of them
  // matches.
  gateway.expectLine("PASS first", Reply::line("451 Try again later"));
  gateway.expectLine("PASS first", Reply::line("451 Try again later"));
  StoreGateway(Loopback(gateway.port()), 1023);
  // "typed" must last for all three attempts of the first sequence, which leaves "again" for the
  // second.
  host_.firewallPasswords = {std::string("typed"), std::string("again")};
  host_.passwords = {std::string("first"), std::string("first"), std::string("third")};
  ftp().m_bFirewall = 1;

  EXPECT_EQ(ftp().ConnectSequence("ftp.example", "user", ""), 0) << ftp().m_szLastError;
  EXPECT_EQ(host_.firewallPasswordPrompts, 1);
  // Three attempts, each with its own gateway login and its own site command.
  EXPECT_EQ(Count(gateway.lines(), "PASS typed"), 3);
  EXPECT_EQ(Count(gateway.lines(), "site ftp.example"), 3);
  // The connection goes to the gateway; the captions name the profile's host.
  EXPECT_EQ(host_.connectingCaptions.front(), "Searching for FTP Server ftp.example");
  EXPECT_TRUE(host_.HasStatus(0, "Finding " + Loopback(gateway.port())));
  EXPECT_EQ(ftp().m_strHost, "ftp.example");
  ftp().Quit();

  // The next sequence reloads the settings, so the typed password is gone.
  host_.passwords = {std::string("third")};
  // Both 451 expectations are used up, so one attempt and one user password are enough now.
  EXPECT_EQ(ftp().ConnectSequence("ftp.example", "user", ""), 0) << ftp().m_szLastError;
  // The counter runs on from the first sequence: one prompt there and one here.
  EXPECT_EQ(host_.firewallPasswordPrompts, 2);
  EXPECT_EQ(Count(gateway.lines(), "PASS again"), 1);
}

// With type 0 the connection still goes to the gateway's address, but the login is the ordinary
// one. Neither guser nor site appears in the lines, and the profile's host name is not sent.
TEST_F(GatewaySequenceTest, FirewallWithoutTypeLogsInDirectlyAtTheGateway) {
  ScriptedFtpServer gateway;
  StoreGateway(Loopback(gateway.port()), 0);
  ftp().m_bFirewall = 1;
  EXPECT_EQ(ftp().ConnectSequence("ftp.example", "user", "pw"), 0) << ftp().m_szLastError;
  EXPECT_EQ(gateway.lines(), (std::vector<std::string>{"USER user", "PASS pw", "FEAT", "PWD", "SYST"}));
}

// A SYST reply line and the value DetectSystemType must return for it.
struct SystCase {
  const char* name;
  std::string reply;
  int type;
};

class SystTest : public EngineTest, public ::testing::WithParamInterface<SystCase> {};

// Calls DetectSystemType on a freshly opened connection without logging in, so SYST is tested
// apart from the sequence.
TEST_P(SystTest, MapsTheReply) {
  ScriptedFtpServer server;
  server.setDefault("SYST", Reply::line(GetParam().reply));
  SOCKET s = Open(server.port());
  EXPECT_EQ(ftp().DetectSystemType(s), GetParam().type);
  // A refused SYST does not count as an unknown system either, so the user is not asked to send a
  // report for it.
  EXPECT_TRUE(host_.unsupportedMessages.empty());
}

// The BSD reply also contains "UNIX", so BSD must be looked for first; otherwise 6016 would become
// 6010. The refusals all give 5, the class of the reply. That includes 550, which Command returns
// whole, as ReplyTest in control_test.cpp shows.
INSTANTIATE_TEST_SUITE_P(
    Types, SystTest,
    ::testing::Values(SystCase{"Unix", "215 UNIX Type: L8", 6010},
                      SystCase{"WindowsNt", "215 Windows_NT version 5.0", 6014},
                      SystCase{"BsdBeforeUnix", "215 UNIX BSD-4.4 Type: L8", 6016},
                      SystCase{"Wftpd", "215 WFTPD 2.0", 6018},
                      SystCase{"MacOs", "215 MACOS Peter's Server", 6017},
                      SystCase{"Refused500", "500 SYST not understood", 5},
                      SystCase{"Refused502", "502 Not implemented", 5},
                      SystCase{"Refused550", "550 Permission denied", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The server closes the connection instead of answering SYST. That is a lost connection and not an
// unknown system, so the sequence fails with the read error and shows no unsupported message.
TEST_F(EngineTest, SystWithoutAnswerIsNotAnUnsupportedSystem) {
  ScriptedFtpServer server;
  server.setDefault("SYST", Reply().close());
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "pw"), -1);
  EXPECT_TRUE(host_.unsupportedMessages.empty());
  EXPECT_EQ(ftp().m_szLastError, "Connection closed by server");
  // A failed sequence leaves nothing connected: a batch that checks stops here.
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
}

// Text lines of a greeting that start with the code and a letter are text: the greeting
// ends at "220 ", and every later reply answers its own command.
TEST_F(EngineTest, GreetingWithCodeAndLetterLinesKeepsTheRepliesInStep) {
  ScriptedFtpServer server;
  // If "220x" ended the greeting, "220 Ready" would answer USER and each reply would move one
  // command on: PWD would get the FEAT reply and SYST the 257 line.
  server.setGreeting(
      Reply().send("220-Welcome\r\n220x is our second mirror\r\n"
                   "220 Ready\r\n"));
  // A path unlike the default one, so the folder checked below can only come from this reply.
  server.setDefault("PWD", Reply::line("257 \"/home\" is current"));
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "pw"), 0) << ftp().m_szLastError;
  EXPECT_EQ(ftp().m_szCurDir, "257 \"/home\" is current");
  EXPECT_EQ(ftp().m_nSystemType, 6010);
  // One more exchange shows that no reply line is left over after the sequence.
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
  EXPECT_EQ(ftp().m_szReply, "200 NOOP ok");
}

// Cancel in the Connecting window, or an abort requested from the pump (closing the window),
// ends the attempt and its retries at once, quietly, both while the connect waits (a host
// whose backlog is full never completes it) and while the greeting is awaited (a host that
// accepts nothing and says nothing).
struct CancelCase {
  const char* name;
  // True stalls the sequence in the connect itself. False lets the system complete the connect
  // from the listen queue, so the sequence stalls waiting for a greeting.
  bool fullBacklog;
  bool byAbortRequest;  // m_bAbort set from the pump instead of the window's Cancel
};

// Supplies the host that never answers and keeps its sockets in fds_ until TearDown.
class ConnectCancelTest : public EngineTest, public ::testing::WithParamInterface<CancelCase> {
 protected:
  void TearDown() override {
    for (int fd : fds_) ::close(fd);
    EngineTest::TearDown();
  }
  // A listener on 127.0.0.1 that never accepts; with fullBacklog, connects to it never end.
  unsigned short SilentHost(bool fullBacklog) {
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    fds_.push_back(l);
    // The zeroed port makes bind pick a free one; getsockname then reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A backlog of 0 still leaves room for a waiting connection on Linux, which is why the loop
    // below has to use that room up.
    EXPECT_EQ(::listen(l, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    // Fills the listen queue so that the engine's own connect stays pending. The sockets are
    // non-blocking because a blocking connect would itself hang once the queue is full. Without
    // fullBacklog the loop does not run at all.
    for (int i = 0; fullBacklog && i < 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fds_.push_back(c);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    return ntohs(a.sin_port);
  }
  // These descriptors must stay open for the whole test: closing the listener would turn the wait
  // into a refusal or a reset.
  std::vector<int> fds_;
};

// Presses Cancel, or requests an abort, at the fifth pump of a wait that would otherwise last
// until the time limit, then checks that the sequence stops without a repeat, a message box or an
// error text.
TEST_P(ConnectCancelTest, CancelEndsTheAttemptAndItsRetries) {
  ProgramSettings().nRetry = 3;
  // Far longer than five pumps should take, so the limit does not end the wait before the Cancel
  // does.
  ProgramSettings().nTimeLimit = 30;
  const CancelCase& c = GetParam();
  const unsigned short port = SilentHost(c.fullBacklog);
  int pumps = 0, afterCancel = 0;
  bool pressed = false;
  // Pumps 1 to 4 do nothing, pump 5 cancels, and a sixth would raise afterCancel to 1. The count
  // comes before the flag is set, so the cancelling pump is not counted itself.
  host_.onPump = [&] {
    if (pressed) ++afterCancel;
    if (++pumps != 5) return;
    pressed = true;
    if (c.byAbortRequest)
      ftp().RequestAbort();
    else
      host_.connectingCancelled = true;  // the user presses Cancel
  };
  EXPECT_EQ(ftp().ConnectSequence(Loopback(port), "user", "pw"), -1);
  // The callback refers to local variables of this test, while host_ belongs to the fixture and
  // outlives them. It also must not run during the second sequence.
  host_.onPump = nullptr;
  // Makes sure the wait really reached the fifth pump; a sequence that failed earlier would pass
  // several of the checks below.
  EXPECT_TRUE(pressed);
  // The wait ended at the pump that saw the Cancel; no retry began.
  EXPECT_LE(afterCancel, 1);
  EXPECT_FALSE(host_.HasStatusContaining(0, "Connection failed"));
  EXPECT_TRUE(host_.messageBoxes.empty());
  EXPECT_EQ(ftp().m_szLastError, "");  // nothing to report: the user ended it
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
  EXPECT_EQ(host_.connectingShows.back(), false);
  // The next sequence is not cancelled by the last one's Cancel.
  ScriptedFtpServer server;
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "pw"), 0) << ftp().m_szLastError;
}

// Each way of ending is paired with each wait: Cancel or abort, during the connect or during the
// wait for the greeting.
INSTANTIATE_TEST_SUITE_P(
    Waits, ConnectCancelTest,
    ::testing::Values(CancelCase{"CancelWhileConnecting", true, false},
                      CancelCase{"CancelWhileAwaitingTheGreeting", false, false},
                      CancelCase{"AbortWhileConnecting", true, true},
                      CancelCase{"AbortWhileAwaitingTheGreeting", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancel in the password prompt ends the sequence: no prompt per retry, no error text.
TEST_F(EngineTest, PasswordPromptCancelEndsTheSequenceQuietly) {
  ProgramSettings().nRetry = 3;
  ScriptedFtpServer server;
  // No passwords are queued in host_, so the prompt for the empty password counts as cancelled.
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", ""), -1);
  EXPECT_EQ(host_.passwordPrompts, 1);
  EXPECT_FALSE(host_.HasStatusContaining(0, "Login in failed retrying"));
  EXPECT_EQ(ftp().m_szLastError, "");
  // USER went out once; a repeated login would have sent it again.
  EXPECT_EQ(Count(server.lines(), "USER user"), 1);
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
  EXPECT_EQ(host_.connectingShows.back(), false);
}

// The user's password is given and the gateway's is not, so the one prompt is the gateway's. It is
// cancelled because no firewall password is queued, and that ends the sequence despite the three
// repeats allowed.
TEST_F(GatewaySequenceTest, GatewayPromptCancelEndsTheSequenceQuietly) {
  ProgramSettings().nRetry = 3;
  ScriptedFtpServer gateway;
  StoreGateway(Loopback(gateway.port()), 1023);
  ftp().m_bFirewall = 1;
  EXPECT_EQ(ftp().ConnectSequence("ftp.example", "user", "pw"), -1);
  EXPECT_EQ(host_.firewallPasswordPrompts, 1);
  EXPECT_FALSE(host_.HasStatusContaining(0, "Login in failed retrying"));
  EXPECT_EQ(ftp().m_szLastError, "");
  EXPECT_EQ(Count(gateway.lines(), "USER guser"), 1);
  EXPECT_EQ(ftp().m_bConnected, 0);
}

// A server whose SYST reply names a system the engine does not know. The sequence then writes a
// report, made of a folder listing and the SYST reply, and asks the user whether to send it.
class UnsupportedSystemTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    server_.setDefault("SYST", Reply::line("215 OS/9 version 3"));
    // This listing must turn up at the start of the report, so the tests look for the same text
    // again.
    server_.setDefault("LIST", Reply::retrieve("-rw-r--r-- 1 a b 5 Jan 1 2020 f\r\n"));
  }
  std::filesystem::path ReportFile() const {
    return dir_ / "cache" / "ferrow" / "tmp" / "Unsupported.ftp";
  }
  ScriptedFtpServer server_;
};

// No answer is queued, so the question counts as cancelled. The report file is written all the
// same, because the message shown to the user names its path.
TEST_F(UnsupportedSystemTest, CancelEndsWithoutSecondConnection) {
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server_.port()), "user", "pw"), -1);
  EXPECT_EQ(ftp().m_szLastError, "System Type Not Supported");
  // Stops the test before the first element of an empty list is read.
  ASSERT_EQ(host_.unsupportedMessages.size(), 1u);
  EXPECT_EQ(host_.unsupportedMessages[0],
            "215 OS/9 version 3 is not a supported system. To add it to the supported list "
            "please send the file " +
                ReportFile().string() + " to Zelvane via FTP or Email.");
  std::string file;
  ASSERT_TRUE(plat::ReadWholeFile(ReportFile().string(), &file));
  // Position 0 means the listing opens the file; the next check wants the SYST reply on a line of
  // its own at the very end.
  EXPECT_EQ(file.find("-rw-r--r-- 1 a b 5 Jan 1 2020 f"), 0u) << file;
  EXPECT_TRUE(file.ends_with("\n215 OS/9 version 3\n")) << file;
  EXPECT_TRUE(host_.HasStatus(0, "Processing Information..."));
  EXPECT_EQ(host_.LastStatus(0), "Error: System Not Supported");
  EXPECT_EQ(server_.connectionCount(), 1);
  EXPECT_TRUE(host_.messageBoxes.empty());
}

// The user agrees but no report host is set in this test, so a message box says so and no upload
// is tried. The session is still closed properly, with quit as its last command.
TEST_F(UnsupportedSystemTest, OkWithoutReportHostSendsNothing) {
  host_.unsupportedAnswers = {true};
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server_.port()), "user", "pw"), -1);
  EXPECT_EQ(ftp().m_szLastError, "System Type Not Supported");
  EXPECT_EQ(host_.messageBoxes,
            (std::vector<std::string>{"Unable to Connect to Zelvane's System"}));
  EXPECT_EQ(server_.lines().back(), "quit");
  EXPECT_EQ(server_.connectionCount(), 1);
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
}

// The report goes over a second session to another server: an anonymous login with the report
// address as password, a change to the folder, the upload and quit.
TEST_F(UnsupportedSystemTest, OkWithReportHostStoresTheReport) {
  ScriptedFtpServer report;
  report.setDefault("STOR", Reply::store());
  ProgramSettings().strReportHost = Loopback(report.port());
  ProgramSettings().strReportEmail = "ferrow@example.org";
  host_.unsupportedAnswers = {true};
  // Sending the report does not rescue the connection: the system stays unsupported and the
  // sequence still fails.
  EXPECT_EQ(ftp().ConnectSequence(Loopback(server_.port()), "user", "pw"), -1);
  EXPECT_EQ(ftp().m_szLastError, "System Type Not Supported");
  EXPECT_TRUE(host_.messageBoxes.empty());
  const std::vector<std::string> lines = report.lines();
  // The first three lines are read by index below, so a shorter list has to stop the test here.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "USER anonymous");
  EXPECT_EQ(lines[1], "PASS ferrow@example.org");
  EXPECT_EQ(lines[2], "CWD unsupported");
  EXPECT_EQ(Count(lines, "quit"), 1);
  // The part of the name between "UnSup" and ".ftp" is left open, so the line is found by its
  // beginning and its ending is checked separately.
  auto stor = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("STOR UnSup", 0) == 0; });
  ASSERT_NE(stor, lines.end());
  EXPECT_EQ(stor->substr(stor->size() - 4), ".ftp");
  const std::string upload = report.lastUpload();
  EXPECT_EQ(upload.find("-rw-r--r-- 1 a b 5 Jan 1 2020 f"), 0u) << upload;
  EXPECT_NE(upload.find("215 OS/9 version 3"), std::string::npos) << upload;
}

// A new connection starts in the server's default type: after a reconnect a binary upload
// names TYPE I again and the bytes arrive exactly (pyftpdlib turns CR LF into LF in ASCII).
class ReconnectTypeTest : public testsupport::RealServerTest, public enginetest::EngineEnv {
 protected:
  // The engine's environment and the real server come from two separate bases, so both have to be
  // set up here.
  void SetUp() override {
    SetUpEnv();
    RealServerTest::SetUp();
  }
  void TearDown() override {
    // Quits before the environment is torn down, and only if a session was made; a test that
    // returned early has none.
    if (session_) ftp().Quit();
    TearDownEnv();
  }
  // A failed ASSERT ends only this helper, so the test goes on to its upload, which then fails by
  // its own check.
  void Connect() {
    const std::string host = Loopback(server().port());
    ASSERT_EQ(ftp().ConnectSequence(host, server().user(), server().password()), 0)
        << ftp().m_szLastError;
  }
};

TEST_F(ReconnectTypeTest, BinaryUploadAfterAReconnectSendsTypeI) {
  // Without a server there is nothing to compare with, and server() is used throughout the rest.
  if (!server_) return;
  std::string bytes;
  // Each line is six bytes and would be stored as five in ASCII mode, so a wrong transfer type
  // shows up in the content.
  for (int i = 0; i < 1000; ++i) bytes += "line\r\n";
  bytes += "\r\n\xff\x00 end";
  const std::string local = (dir_ / "blob.bin").string();
  enginetest::WriteBytes(local, bytes);
  ProgramSettings().cTransferMode = 'I';

  Connect();
  ASSERT_EQ(ftp().StoreFile(local, "first.bin"), 1) << ftp().m_szReply;
  ftp().Quit();
  Connect();
  ASSERT_EQ(ftp().StoreFile(local, "second.bin"), 1) << ftp().m_szReply;

  EXPECT_EQ(server().readFile("first.bin"), bytes);
  EXPECT_EQ(server().readFile("second.bin"), bytes);
}

}  // namespace
