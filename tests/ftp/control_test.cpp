// The control connection against the scripted server: reply assembly, the line reader's
// limits, the busy rule, the safe forms of command lines and the time limit.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "tests/ftp/engine_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using enginetest::EngineTest;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using namespace std::chrono_literals;

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

struct ReplyCase {
  const char* name;
  std::string bytes;  // what the server answers NOOP with
  // The first digit of the code, so 530 gives 5, except that 550 comes back whole. A line without
  // a code gives 0.
  int result;         // Command's result
  int code;           // m_nLastReply
  std::string last;   // m_szReply afterwards
};

class ReplyTest : public EngineTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, AssemblesOneReply) {
  const ReplyCase& c = GetParam();
  ScriptedFtpServer server;
  // The extra line travels right behind the reply, so a reader that takes too much swallows it and
  // the last two checks fail.
  server.expect("NOOP", Reply().send(c.bytes).send("200 after\r\n"));
  SOCKET s = Open(server.port());
  EXPECT_EQ(ftp().Command(s, "NOOP"), c.result);
  EXPECT_EQ(ftp().m_nLastReply, c.code);
  EXPECT_EQ(ftp().m_szReply, c.last);
  // Both counters must return to zero after each exchange; while m_nBusy is set, SendCommand
  // refuses everything but a quit.
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_EQ(ftp().m_nReplyDepth, 0);
  // Nothing past the reply was consumed: the next line is still there.
  EXPECT_EQ(ftp().GetReply(s), 2);
  EXPECT_EQ(ftp().m_szReply, "200 after");
}

// A code followed by a hyphen opens a multi-line reply, and only the same code followed by a blank
// closes it. Another code, an indented one, or one followed by a letter or a tab is plain text. A
// bare line feed ends a line too, and three digits alone are a complete reply. Garbage gives 0 but
// its text is kept.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        ReplyCase{"MultiLineWithTextLine", "220-Welcome\r\n   no code here\r\n220 Ready\r\n", 2,
                  220, "220 Ready"},
        ReplyCase{"OtherCodeInside", "230-Hello\r\n220 not the end\r\n230 Done\r\n", 2, 230,
                  "230 Done"},
        ReplyCase{"IndentedCodeInside", "211-Status\r\n 211 still text\r\n211 End\r\n", 2, 211,
                  "211 End"},
        ReplyCase{"CodeAndLetterInside", "220-Welcome\r\n220x files here\r\n220 Ready\r\n", 2, 220,
                  "220 Ready"},
        ReplyCase{"CodeAndTabInside", "211-Status\r\n211\tnot the end\r\n211 End\r\n", 2, 211,
                  "211 End"},
        ReplyCase{"Code550StaysWhole", "550 No such file\r\n", 550, 550, "550 No such file"},
        ReplyCase{"Permanent530", "530 Not logged in\r\n", 5, 530, "530 Not logged in"},
        ReplyCase{"Preliminary150", "150 Opening\r\n", 1, 150, "150 Opening"},
        ReplyCase{"TrailingBlanksRemoved", "200 OK  \t \r\n", 2, 200, "200 OK  \t"},
        ReplyCase{"BareLineFeed", "200 OK\n", 2, 200, "200 OK"},
        ReplyCase{"CodeOnly", "200\r\n", 2, 200, "200"},
        ReplyCase{"Garbage", "hello\r\n", 0, 0, "hello"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server echoing a path near 4 KB: the text is cut, the rest of that line is dropped, and
// the next command gets its own reply (not the tail of the long one).
TEST_F(EngineTest, LongLineIsCutAndTheRestDropped) {
  ScriptedFtpServer server;
  const std::string path = "/" + std::string(4090, 'd');
  server.expect("CWD", Reply::line("250 Directory changed to " + path));
  server.expect("PWD", Reply::line("257 \"/d\" is the current directory"));
  server.expect("NOOP", Reply::line("200 " + std::string(9000, 'x')));
  server.expect("NOOP", Reply::line("200 after"));
  SOCKET s = Open(server.port());
  // ChangeDir sends a PWD right after the CWD. If the tail of the long 250 line were still
  // waiting, it would be read as the PWD's answer.
  EXPECT_EQ(ftp().ChangeDir(path), 2);
  EXPECT_EQ(ftp().m_szCurDir, "257 \"/d\" is the current directory");
  EXPECT_EQ(ftp().Command(s, "NOOP"), 2);
  // The reply line has 9,004 characters, the code and blank plus 9,000. Between 4,000 and 4,081 of
  // them are kept; the exact cut is left open.
  EXPECT_GE(ftp().m_szReply.size(), 4000u);
  EXPECT_LT(ftp().m_szReply.size(), 4082u);
  EXPECT_EQ(ftp().m_szReply.substr(0, 8), "200 xxxx");
  EXPECT_EQ(ftp().Command(s, "NOOP"), 2);
  EXPECT_EQ(ftp().m_szReply, "200 after");
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_EQ(ftp().m_nReplyDepth, 0);
}

// An orderly close before any reply gives 0 with no code and no text. Compare the reset in the
// next test, which is treated as an abort.
TEST_F(EngineTest, ClosedConnectionGivesClassZero) {
  ScriptedFtpServer server;
  server.expect("NOOP", Reply().close());
  SOCKET s = Open(server.port());
  EXPECT_EQ(ftp().Command(s, "NOOP"), 0);
  EXPECT_EQ(ftp().m_nLastReply, 0);
  EXPECT_EQ(ftp().m_szReply, "");
}

// A reset is reported as 4 with a forced code of 421, and it also raises the abort request, so
// callers can tell it from an orderly close.
TEST_F(EngineTest, ResetConnectionCountsAsAbort) {
  ScriptedFtpServer server;
  server.expect("NOOP", Reply().close(/*reset=*/true));
  SOCKET s = Open(server.port());
  EXPECT_EQ(ftp().Command(s, "NOOP"), 4);
  EXPECT_EQ(ftp().m_nLastReply, 421);
  EXPECT_TRUE(ftp().AbortRequested());
}

// The opening 211 is not taken as the answer when the closing line never arrives: the code goes
// back to 0, and the depth and busy counters are unwound on this path as well.
TEST_F(EngineTest, ConnectionClosedInsideMultiLineReplyEndsIt) {
  ScriptedFtpServer server;
  server.expect("NOOP", Reply().send("211-Status\r\nsome text\r\n").close());
  SOCKET s = Open(server.port());
  EXPECT_EQ(ftp().Command(s, "NOOP"), 0);
  EXPECT_EQ(ftp().m_nLastReply, 0);
  EXPECT_EQ(ftp().m_nReplyDepth, 0);
  EXPECT_EQ(ftp().m_nBusy, 0);
}

// The reader has to stop by its own limit here, since the server never sends a closing line and
// never falls silent, so waiting for either would not end.
TEST_F(EngineTest, EndlessMultiLineReplyEndsCleanly) {
  ScriptedFtpServer server;
  server.expect("NOOP", Reply().endless());
  SOCKET s = Open(server.port());
  EXPECT_EQ(ftp().Command(s, "NOOP"), 0);
  EXPECT_EQ(ftp().m_nLastReply, 0);
  EXPECT_EQ(host_.LastStatus(0), "Server reply too long, connection closed");
  EXPECT_EQ(ftp().m_nReplyDepth, 0);
  EXPECT_EQ(ftp().m_nBusy, 0);
  // The connection is given up: nothing more is exchanged on it.
  EXPECT_EQ(ftp().Command(s, "NOOP"), 0);
}

TEST_F(EngineTest, MebibyteLineInsideReplyEndsCleanly) {
  ScriptedFtpServer server;
  // One line of more than 1,048,576 characters. Unlike the 9,004-character line above, it is not
  // just cut: the reply fails although a proper closing line follows.
  server.expect("NOOP", Reply().send("220-" + std::string(1 << 20, 'x') + "\r\n220 End\r\n"));
  SOCKET s = Open(server.port());
  EXPECT_EQ(ftp().Command(s, "NOOP"), 0);
  EXPECT_EQ(host_.LastStatus(0), "Server reply too long, connection closed");
  EXPECT_EQ(ftp().m_nBusy, 0);
}

// A refusal with megabytes of text before its closing line is read to that line: the refusal
// is what it says, and the session goes on. A positive reply is never a failure's cause.
TEST_F(EngineTest, ALongMultiLineRefusalEndsWithItsOwnClosingLine) {
  ScriptedFtpServer server;
  std::string filler;
  // Over 2,097,152 bytes, more than the failing single line above, but made of short lines that
  // each carry the 500 code.
  while (filler.size() < (2u << 20))
    filler += "500-This server knows no such command, at length\r\n";
  server.expect("FEAT", Reply().send(filler + "500 FEAT not understood\r\n"));
  SOCKET s = Open(server.port());
  const unsigned long shown = ftp().ActivityTextCount();
  EXPECT_EQ(ftp().Command(s, "FEAT"), 5);
  EXPECT_EQ(ftp().m_szReply, "500 FEAT not understood");
  EXPECT_EQ(ftp().m_bSessionLost, 0);
  EXPECT_EQ(ftp().Command(s, "NOOP"), 2);
  EXPECT_EQ(ftp().m_szReply, "200 NOOP ok") << "in step";
  // Puts a success message into the activity text after the mark taken above, so that
  // FailureTextSince has a positive reply to pass over.
  ftp().StatusText(0, "%s", "226 Transfer complete.");
  EXPECT_EQ(ftp().FailureTextSince(shown), "");
}

TEST_F(EngineTest, SilentServerEndsWithTheTimeLimit) {
  // Set before MakeSession, so the session used here is made with the short limit already in
  // place.
  ProgramSettings().nTimeLimit = 1;
  MakeSession();
  ScriptedFtpServer server;
  server.expect("NOOP", Reply().hang());
  SOCKET s = Open(server.port());
  // The result and code are the same as for a closed connection; only the status text tells a
  // time-out from it.
  EXPECT_EQ(ftp().Command(s, "NOOP"), 0);
  EXPECT_EQ(ftp().m_nLastReply, 0);
  EXPECT_EQ(host_.LastStatus(0), "Connection timed out");
  EXPECT_GT(host_.pumpOneCalls, 0);  // the window kept being served while waiting
  EXPECT_EQ(ftp().m_nBusy, 0);
  // A late reply must not answer the next command: the connection is given up.
  EXPECT_EQ(ftp().Command(s, "PWD"), 0);
}

TEST_F(EngineTest, OnlyQuitGoesOutWhileBusy) {
  ScriptedFtpServer server;
  // The delay keeps Command waiting for its reply, so that the pump hook runs while the session is
  // busy.
  server.expect("NOOP", Reply().delay(300ms).send("200 ok\r\n"));
  SOCKET s = Open(server.port());
  int other = 0, quit = 0, calls = 0;
  host_.onPump = [&] {
    // The pump runs many times during the wait; only the first call sends, or the commands would
    // go out again on each turn.
    if (calls++ > 0) return;
    other = ftp().SendCommand(s, "HELP");
    // The mixed case shows that the check for quit ignores case, while the line goes out as it was
    // given.
    quit = ftp().SendCommand(s, "QuIt");
  };
  EXPECT_EQ(ftp().Command(s, "NOOP"), 2);
  // The hook refers to local variables of this test, so it is removed before they go out of scope.
  host_.onPump = nullptr;
  EXPECT_EQ(other, -1);
  // The number of bytes sent: four letters plus the carriage return and line feed.
  EXPECT_EQ(quit, 6);
  // SendCommand does not wait for a reply, so the server may not have the line yet. HELP was tried
  // first, so once the quit has arrived, a HELP that had gone out would be in the list too.
  ASSERT_TRUE(server.waitForLine("QuIt"));
  EXPECT_FALSE(Contains(server.lines(), "HELP"));
  EXPECT_EQ(ftp().m_nBusy, 0);
}

// Quit runs nested inside Command's wait and closes the socket under it. The outer read then ends
// as an abort with class 4, and both levels have to leave the counters at zero.
TEST_F(EngineTest, QuitFromThePumpEndsTheWaitingExchange) {
  ScriptedFtpServer server;
  server.expect("NOOP", Reply().delay(200ms).send("200 ok\r\n"));
  SOCKET s = Open(server.port());
  ftp().m_bConnected = 1;
  int quit = -1;
  host_.onPump = [&] {
    // The starting value of -1 doubles as a guard: the first call replaces it with Quit's result,
    // so later pump turns do nothing.
    if (quit == -1) quit = ftp().Quit();
  };
  EXPECT_EQ(ftp().Command(s, "NOOP"), 4);  // the socket went away under the read
  host_.onPump = nullptr;
  EXPECT_EQ(quit, 1);
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_EQ(ftp().m_nReplyDepth, 0);
}

TEST_F(EngineTest, CommandWithLineBreakIsNotSent) {
  ScriptedFtpServer server;
  SOCKET s = Open(server.port());
  // The break comes in through the argument, so the check has to look at the formatted line and
  // not at the format. Command and CommandCode report the refusal as 0, SendCommand as -1.
  EXPECT_EQ(ftp().Command(s, "CWD %s", "a\r\nDELE secret"), 0);
  EXPECT_EQ(ftp().m_nLastReply, 0);
  EXPECT_EQ(ftp().CommandCode(s, "RNTO %s", "b\nDELE x"), 0);
  // A lone carriage return is enough for a refusal.
  EXPECT_EQ(ftp().SendCommand(s, "NOOP\r"), -1);
  // The connection stays in step.
  EXPECT_EQ(ftp().Command(s, "NOOP"), 2);
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"NOOP"}));
}

TEST_F(EngineTest, TelnetIacIsDoubled) {
  ScriptedFtpServer server;
  SOCKET s = Open(server.port());
  // The literal is split because a hex escape takes in all hex digits that follow it, and the
  // letter b is one.
  EXPECT_EQ(ftp().Command(s, "CWD %s",
                          "a\xff"
                          "b"),
            2);
  ASSERT_TRUE(server.waitForLineCount(1));
  // The raw bytes show the doubled 0xFF as sent, while lines() below holds it single again, as a
  // Telnet receiver would read it.
  EXPECT_NE(server.raw().find("CWD a\xff\xff"
                              "b\r\n"),
            std::string::npos);
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"CWD a\xff"
                                                      "b"}));
  // Each 0xFF is doubled on its own, so two become four; a pair is not taken for one that was
  // already escaped.
  EXPECT_EQ(EscapeTelnetIac("\xff\xff"), "\xff\xff\xff\xff");
}

TEST_F(EngineTest, LongCommandLineIsSentWhole) {
  ScriptedFtpServer server;
  SOCKET s = Open(server.port());
  // The path has 606 characters, which makes a command line of 610. Both ways of sending must pass
  // it on without cutting it.
  const std::string path = "/" + std::string(600, 'd') + "/file";
  EXPECT_EQ(ftp().Command(s, "CWD %s", path.c_str()), 2);
  // CommandCode returns the full reply code where Command returns its first digit.
  EXPECT_EQ(ftp().CommandCode(s, "CWD %s", path.c_str()), 250);
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"CWD " + path, "CWD " + path}));
}

TEST_F(EngineTest, ReleaseSocketCancelsTheWaitingRead) {
  ScriptedFtpServer server;
  server.expect("NOOP", Reply().hang());
  SOCKET s = Open(server.port());
  SOCKET released = s;
  host_.onPump = [&] {
    // ReleaseSocket returns INVALID_SOCKET, which also keeps the hook from releasing the same
    // socket again on the next pump turn.
    if (released != plat::INVALID_SOCKET) released = ftp().ReleaseSocket(s);
  };
  EXPECT_EQ(ftp().Command(s, "NOOP"), 4);  // the abort forces 421
  host_.onPump = nullptr;
  EXPECT_EQ(released, plat::INVALID_SOCKET);
  EXPECT_EQ(ftp().m_nLastReply, 421);
  EXPECT_TRUE(ftp().AbortRequested());
  ftp().m_sockCtrl = plat::INVALID_SOCKET;
  // Releasing no socket at all is accepted and gives the same result.
  EXPECT_EQ(ftp().ReleaseSocket(plat::INVALID_SOCKET), plat::INVALID_SOCKET);
}

TEST_F(EngineTest, QuitSendsQuitAndDeletesOnlyCacheListings) {
  const auto cache = dir_ / "Cache";
  std::filesystem::create_directories(cache);
  for (const char* name : {"a.ftp", "b.ftp", "keep.txt"}) std::ofstream(cache / name) << "x";
  ScriptedFtpServer server;
  Open(server.port());
  ftp().m_bConnected = 1;
  EXPECT_EQ(ftp().Quit(), 1);
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
  // Quit reads the server's answer before it closes the socket, so the 221 is on record
  // afterwards.
  EXPECT_EQ(ftp().m_nLastReply, 221);
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"quit"}));
  EXPECT_FALSE(std::filesystem::exists(cache / "a.ftp"));
  EXPECT_FALSE(std::filesystem::exists(cache / "b.ftp"));
  EXPECT_TRUE(std::filesystem::exists(cache / "keep.txt"));
  // With no connection left there is nothing to end, which Quit reports as 0.
  EXPECT_EQ(ftp().Quit(), 0);
}

// A session given its own settings cleans the cache of its own program folder, not the one of
// the process-wide settings the window may be changing.
TEST_F(EngineTest, QuitCleansTheCacheOfTheSessionsOwnSettings) {
  namespace fs = std::filesystem;
  PROGRAM_SETTINGS snapshot = ProgramSettings();
  snapshot.strProgramDir = (dir_ / "other").string() + "/";
  ftp().UseSettings(snapshot);
  // Both folders get the same file, so cleaning the wrong cache, or both of them, fails one of the
  // two checks at the end.
  for (const fs::path& cache : {dir_ / "Cache", dir_ / "other" / "Cache"}) {
    fs::create_directories(cache);
    std::ofstream(cache / "a.ftp") << "x";
  }
  ScriptedFtpServer server;
  Open(server.port());
  ftp().m_bConnected = 1;
  EXPECT_EQ(ftp().Quit(), 1);
  EXPECT_FALSE(fs::exists(dir_ / "other" / "Cache" / "a.ftp"));
  EXPECT_TRUE(fs::exists(dir_ / "Cache" / "a.ftp"));
}

TEST_F(EngineTest, ConnectByDottedAddressNeedsNoNameService) {
  ScriptedFtpServer server;
  SOCKET s = ftp().Connect(enginetest::Loopback(server.port()), "ftp", "tcp");
  ASSERT_NE(s, plat::INVALID_SOCKET);
  EXPECT_FALSE(host_.HasStatusContaining(0, "Connecting To"));
  EXPECT_EQ(plat::AddressPort(ftp().m_addrRemote), server.port());
  // Connect leaves the greeting unread, so the caller must fetch it before the first command;
  // otherwise the 220 would answer that command.
  EXPECT_EQ(ftp().GetReply(s), 2);
  EXPECT_EQ(ftp().m_szReply, "220 Scripted server ready");
  plat::CloseSocket(s);
}

// Without a socket the sending calls return -1 and the reading calls 0. Command on a connection
// that was lost or given up returns 0 instead.
TEST_F(EngineTest, CommandOnNoSocket) {
  EXPECT_EQ(ftp().Command(plat::INVALID_SOCKET, "NOOP"), -1);
  EXPECT_EQ(ftp().GetReply(plat::INVALID_SOCKET), 0);
  EXPECT_EQ(ftp().ReadReplyLine(plat::INVALID_SOCKET), 0);
  EXPECT_EQ(ftp().SendCommand(plat::INVALID_SOCKET, "NOOP"), -1);
}

// A 421 ends the session wherever it comes: unsolicited before a command's reply, or as the
// reply itself. It never answers the command, and the session is marked lost with its text.
struct LostCase {
  const char* name;
  std::string noopReply;  // what the server sends on NOOP (an unsolicited 421 may trail it)
  // 2 when the 421 comes after a complete 200, because the NOOP was answered; 0 when the 421
  // stands in place of the answer.
  int noopResult;
};

class SessionLostTest : public EngineTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(SessionLostTest, A421EndsTheSession) {
  const LostCase& c = GetParam();
  ScriptedFtpServer server;
  server.expect("NOOP", Reply().send(c.noopReply));
  // A bait: if the waiting 421 were skipped or the connection used again, GetCurrentDir would
  // succeed with this folder.
  server.setDefault("PWD", Reply::line("257 \"/should/not/be/read\""));
  SOCKET s = Open(server.port());
  ftp().m_bConnected = 1;
  ftp().m_szCurDir = "/before";
  EXPECT_EQ(ftp().Command(s, "NOOP"), c.noopResult);
  // The idle time-out text is not the answer to PWD: no folder named after it.
  EXPECT_EQ(ftp().GetCurrentDir(), 0);
  // Losing the session empties the folder, whereas a refused ChangeDir leaves it as it was.
  EXPECT_EQ(ftp().m_szCurDir, "");
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_EQ(ftp().m_bSessionLost, 1);
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
  EXPECT_EQ(ftp().m_szLastError, "421 Timeout.");
  EXPECT_TRUE(host_.HasStatus(0, "421 Timeout."));
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_EQ(ftp().m_nReplyDepth, 0);
  // Nothing more goes out on the lost connection; Quit just tidies up.
  EXPECT_EQ(ftp().ChangeDir("/x"), 0);
  // Returns 0 because the connection is already gone, yet the call is still needed to clear
  // m_bSessionLost.
  EXPECT_EQ(ftp().Quit(), 0);
  EXPECT_EQ(ftp().m_bSessionLost, 0);
  EXPECT_FALSE(Contains(server.lines(), "CWD /x"));
}

// In the first row the 421 lies unread behind the 200 and is met only when the next command is
// tried; in the other two the NOOP itself runs into it.
INSTANTIATE_TEST_SUITE_P(
    Lost, SessionLostTest,
    ::testing::Values(LostCase{"UnsolicitedBeforeTheNextReply", "200 ok\r\n421 Timeout.\r\n", 2},
                      LostCase{"AsTheReply", "421 Timeout.\r\n", 0},
                      LostCase{"MultiLine", "421-Idle too long\r\n421 Timeout.\r\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Inside a listing or a transfer wait: instead of the preliminary reply, or of the final one.
struct WaitCase {
  const char* name;
  const char* command;
  Reply reply;
};

class LostInWaitTest : public EngineTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(LostInWaitTest, A421EndsTheSession) {
  const WaitCase& c = GetParam();
  ScriptedFtpServer server;
  // The script is keyed by verb, and both verbs used here have four letters: RETR f is cut to
  // RETR, and LIST stays whole.
  server.expect(std::string(c.command).substr(0, 4), c.reply);
  SOCKET s = Open(server.port());
  ftp().m_bConnected = 1;
  // Only success is ruled out, so the rows may fail with different values. In the RETR row the
  // data itself arrives, but without a positive final reply the transfer must not count as
  // complete.
  EXPECT_NE(ftp().RecvFile(s, c.command, (dir_ / "local").string(), 'I'), 2);
  EXPECT_EQ(ftp().m_bConnected, 0);
  EXPECT_EQ(ftp().m_sockCtrl, plat::INVALID_SOCKET);
  EXPECT_EQ(ftp().m_szLastError, "421 Timeout.");
  EXPECT_EQ(ftp().m_nBusy, 0);
}

INSTANTIATE_TEST_SUITE_P(Waits, LostInWaitTest,
                         ::testing::Values(WaitCase{"ListingInsteadOfPreliminary", "LIST",
                                                    Reply::line("421 Timeout.")},
                                           WaitCase{"TransferInsteadOfCompletion", "RETR f",
                                                    Reply()
                                                        .send("150 Opening data connection\r\n")
                                                        .dataSend("some bytes")
                                                        .send("421 Timeout.\r\n")}),
                         [](const auto& info) { return std::string(info.param.name); });

// Known numbers give a fixed text, compared letter by letter; a number outside the table gives the
// word error and the number itself.
TEST(WinsockErrorText, TableAndFallback) {
  EXPECT_EQ(CFtpSession::WinsockErrorText(6), "Login Failed");
  EXPECT_EQ(CFtpSession::WinsockErrorText(10004), "Blocking call cancelled");
  EXPECT_EQ(CFtpSession::WinsockErrorText(10035),
            "Socket marked as non-blocking ant SO_LINGER set not 0");
  EXPECT_EQ(CFtpSession::WinsockErrorText(10060), "Connection timed out");
  EXPECT_EQ(CFtpSession::WinsockErrorText(10061), "Connection refused");
  EXPECT_EQ(CFtpSession::WinsockErrorText(11001), "Authoritive: Host not found");
  EXPECT_EQ(CFtpSession::WinsockErrorText(11004), "Valid name, no data record for type");
  EXPECT_EQ(CFtpSession::WinsockErrorText(12345), "error 12345");
  // The number is printed as an unsigned 32-bit value, so -1 appears as 4294967295.
  EXPECT_EQ(CFtpSession::WinsockErrorText(-1), "error 4294967295");
}

}  // namespace
