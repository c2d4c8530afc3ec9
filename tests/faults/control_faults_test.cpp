// Hostile and broken servers on the control connection: slow but live servers, oversized
// lines, and multi-line replies whose text lines look like codes.
#include "tests/faults/faults_fixture.h"
#include "tests/ftp/local_files.h"

namespace {

using faults::FaultTest;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using namespace std::chrono_literals;

// A server that sends one byte at a time is slow, not silent: the time limit is for silence,
// so a greeting and replies that take longer in total than the limit still arrive.
TEST_F(FaultTest, TricklingServerIsSlowButNotTimedOut) {
  ScriptedFtpServer server;
  // The greeting and the file each take about 1.25 s, against a time limit of 1 s.
  server.setGreeting(Reply().trickle("220-slow\r\n220 Ready now\r\n", 50ms));
  server.expect("RETR", Reply()
                            .send("150 Opening (25 bytes)\r\n")
                            .dataSend("twenty-five bytes of data", {.chunk = 1, .chunkDelay = 50ms})
                            .send("226 Done\r\n"));
  ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server.port()), "u", "p"), 0)
      << ftp().m_szLastError;
  EXPECT_EQ(ftp().RetrieveFile("f", Path("f")), 2) << host_.LastStatus(0);
  EXPECT_EQ(enginetest::ReadBytes(dir_ / "f"), "twenty-five bytes of data");
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
  EXPECT_FALSE(host_.HasStatus(0, "Connection timed out"));
}

// One reply line of a mebibyte: the text is cut, and the rest of such a line never answers
// a later command: the connection is given up with a clear text instead.
TEST_F(FaultTest, MebibyteReplyLineDoesNotAnswerTheNextCommand) {
  ScriptedFtpServer server;
  server.expect("NOOP", Reply::line("200 " + std::string(1 << 20, 'x')));
  server.expect("NOOP", Reply::line("200 second"));
  server.expect("NOOP", Reply::line("200 third"));
  SOCKET s = Open(server.port());
  EXPECT_EQ(ftp().Command(s, "NOOP"), 2);
  EXPECT_LT(ftp().m_szReply.size(), 4082u);
  // Whatever the engine does with the rest, no later command is answered out of step.
  for (const char* next : {"200 second", "200 third"}) {
    const int r = ftp().Command(s, "NOOP");
    if (r != 0) {
      EXPECT_EQ(ftp().m_szReply, next);
    }
  }
  EXPECT_TRUE(host_.HasStatus(0, "Server reply too long, connection closed") ||
              ftp().m_szReply == "200 third")
      << host_.LastStatus(0);
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_LT(Elapsed(), 8);
}

struct DigitLinesCase {
  const char* name;
  std::string reply;  // to NOOP; "200 next" follows for the next command
  int code;
  std::string last;
};

class DigitLinesTest : public FaultTest, public ::testing::WithParamInterface<DigitLinesCase> {};

// Only "<code> " ends a multi-line reply; a text line that starts with digits does not, and
// the rest of the reply must not be left to answer the next command.
TEST_P(DigitLinesTest, TextLinesStartingWithDigitsStayInsideTheReply) {
  const DigitLinesCase& c = GetParam();
  ScriptedFtpServer server;
  server.expect("NOOP", Reply().send(c.reply));
  server.expect("NOOP", Reply::line("200 next"));
  SOCKET s = Open(server.port());
  EXPECT_EQ(ftp().Command(s, "NOOP"), c.code / 100);
  EXPECT_EQ(ftp().m_nLastReply, c.code);
  EXPECT_EQ(ftp().m_szReply, c.last);
  EXPECT_EQ(ftp().Command(s, "NOOP"), 2);
  EXPECT_EQ(ftp().m_szReply, "200 next");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DigitLinesTest,
    ::testing::Values(DigitLinesCase{"FourDigits",
                                     "220-Welcome\r\n2200 users online\r\n220 Ready\r\n", 220,
                                     "220 Ready"},
                      DigitLinesCase{"OtherCode", "220-Welcome\r\n123 is a number\r\n220 Ready\r\n",
                                     220, "220 Ready"},
                      DigitLinesCase{"Both",
                                     "211-Status\r\n2110 a\r\n123 b\r\n211-d\r\n211 End\r\n", 211,
                                     "211 End"},
                      DigitLinesCase{"CodeAloneEnds", "250-Info\r\n2500\r\n250\r\n", 250, "250"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same in a greeting: the login must go on in step.
TEST_F(FaultTest, GreetingWithDigitLinesKeepsTheLoginInStep) {
  ScriptedFtpServer server;
  server.setGreeting(Reply().send("220-Hello\r\n2200 years\r\n331 not a reply\r\n220 Ready\r\n"));
  ASSERT_EQ(ftp().ConnectSequence(enginetest::Loopback(server.port()), "u", "p"), 0)
      << ftp().m_szLastError;
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"USER u", "PASS p", "FEAT", "PWD", "SYST"}));
  EXPECT_EQ(ftp().m_nSystemType, 6010);
}

}  // namespace
