// Remote directory and file commands against the scripted server: the X-command fallbacks,
// the PWD reply forms, rename, and the composite folder operations.
#include <functional>

#include "tests/ftp/engine_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using enginetest::EngineTest;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using Lines = std::vector<std::string>;

// One scripted exchange. The op runs once on an open session, and the row holds only when its
// return value, the lines on the wire and their order all match.
struct FallbackCase {
  // Becomes the suffix of the test's name, so googletest requires it to be unique in the suite and
  // made of letters, digits or underscores.
  const char* name;
  std::function<int(CFtpSession&)> op;
  // Replies played in order, one per expected line.
  std::vector<std::pair<std::string, std::string>> script;  // verb, reply line
  // Full command lines with their arguments, whereas script names only the verb. Two equal lines,
  // as in Cwd501RetriesCwd, pin a repeat of the same command rather than a switch to the X form.
  Lines sent;
  // The scale depends on op: a reply digit for the folder and delete commands, 1 or 0 for
  // RenameRemote, and the whole three-digit code for ChangeMode.
  int result;
};

class FallbackTest : public EngineTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackTest, SendsExactlyTheFallbackCommands) {
  const FallbackCase& c = GetParam();
  ScriptedFtpServer server;
  // Queued before Open, so the script is complete when op sends its first command. Replies for the
  // same verb are used up in order: for RMD, 501 answers the first and 550 the second.
  for (const auto& [verb, reply] : c.script) server.expect(verb, Reply::line(reply));
  Open(server.port());
  EXPECT_EQ(c.op(ftp()), c.result);
  // Comparing the whole list catches a missing fallback and a surplus one alike. The 550 rows rely
  // on this, since their digit alone would not show that an X command had also been tried.
  EXPECT_EQ(server.lines(), c.sent);
  EXPECT_TRUE(server.unexpected().empty());
}

// Calls SendCwd directly because ChangeDir follows a successful CWD with a PWD, which would add a
// line to these rows.
int Cwd(CFtpSession& f) {
  return f.SendCwd(f.m_sockCtrl, "dir one");
}
// The bare step up. ParentDir adds a PWD after it, which ParentDirGoesUpByXcup covers.
int Cdup(CFtpSession& f) {
  return f.SendCdup(f.m_sockCtrl);
}
// Checks only the digit and the command choice; taking the folder name out of the 257 is
// GetCurrentDir's work, tested in PwdTest.
int Pwd(CFtpSession& f) {
  return f.SendPwd(f.m_sockCtrl);
}
int Mkd(CFtpSession& f) {
  return f.MakeDir("new");
}
int Rmd(CFtpSession& f) {
  return f.RemoveDir("old");
}

// The code decides the second attempt, and not in the same way for each verb. A 500 leads to the X
// form for all five folder commands, but 502 does so for CDUP and MKD and not for PWD. A 501
// repeats the same CWD or RMD once. A 550 ends the matter at once. When there is a second attempt
// its reply is the result: CWD 500 followed by XCWD 550 gives 5.
INSTANTIATE_TEST_SUITE_P(
    Commands, FallbackTest,
    ::testing::Values(
        FallbackCase{"CwdOk", Cwd, {{"CWD", "250 ok"}}, {"CWD dir one"}, 2},
        FallbackCase{"Cwd500UsesXcwd",
                     Cwd,
                     {{"CWD", "500 unknown"}, {"XCWD", "250 ok"}},
                     {"CWD dir one", "XCWD dir one"},
                     2},
        FallbackCase{"Cwd500XcwdFails",
                     Cwd,
                     {{"CWD", "500 unknown"}, {"XCWD", "550 no"}},
                     {"CWD dir one", "XCWD dir one"},
                     5},
        FallbackCase{"Cwd501RetriesCwd",
                     Cwd,
                     {{"CWD", "501 try again"}, {"CWD", "250 ok"}},
                     {"CWD dir one", "CWD dir one"},
                     2},
        FallbackCase{"Cwd550NoFallback", Cwd, {{"CWD", "550 missing"}}, {"CWD dir one"}, 5},
        // 421 ends the session: it answers nothing, so there is no reply.
        FallbackCase{"Cwd421NoFallback", Cwd, {{"CWD", "421 bye"}}, {"CWD dir one"}, 0},
        FallbackCase{"Cdup500UsesXcup",
                     Cdup,
                     {{"CDUP", "500 unknown"}, {"XCUP", "250 ok"}},
                     {"CDUP", "XCUP"},
                     2},
        FallbackCase{"Cdup502UsesXcup",
                     Cdup,
                     {{"CDUP", "502 not implemented"}, {"XCUP", "200 ok"}},
                     {"CDUP", "XCUP"},
                     2},
        FallbackCase{"Cdup550NoFallback", Cdup, {{"CDUP", "550 at the top"}}, {"CDUP"}, 5},
        FallbackCase{"ParentDirGoesUpByXcup",
                     [](CFtpSession& f) { return f.ParentDir(); },
                     {{"CDUP", "500 unknown"}, {"XCUP", "250 ok"}, {"PWD", "257 \"/\""}},
                     {"CDUP", "XCUP", "PWD"},
                     2},
        FallbackCase{"Pwd500UsesXpwd",
                     Pwd,
                     {{"PWD", "500 unknown"}, {"XPWD", "257 \"/x\""}},
                     {"PWD", "XPWD"},
                     2},
        FallbackCase{"Pwd502NoFallback", Pwd, {{"PWD", "502 no"}}, {"PWD"}, 5},
        FallbackCase{"Mkd500UsesXmkd",
                     Mkd,
                     {{"MKD", "500 unknown"}, {"XMKD", "257 made"}},
                     {"MKD new", "XMKD new"},
                     2},
        FallbackCase{"Mkd502UsesXmkd",
                     Mkd,
                     {{"MKD", "502 no"}, {"XMKD", "257 made"}},
                     {"MKD new", "XMKD new"},
                     2},
        FallbackCase{"Mkd550NoFallback", Mkd, {{"MKD", "550 exists"}}, {"MKD new"}, 5},
        FallbackCase{"Rmd500UsesXrmd",
                     Rmd,
                     {{"RMD", "500 unknown"}, {"XRMD", "250 gone"}},
                     {"RMD old", "XRMD old"},
                     2},
        FallbackCase{"Rmd501RetriesRmd",
                     Rmd,
                     {{"RMD", "501 busy"}, {"RMD", "550 still busy"}},
                     {"RMD old", "RMD old"},
                     5},
        FallbackCase{"Rmd550NoFallback", Rmd, {{"RMD", "550 not empty"}}, {"RMD old"}, 5},
        FallbackCase{"DeleReplyDigit",
                     [](CFtpSession& f) { return f.DeleteRemoteFile("a b.txt"); },
                     {{"DELE", "550 no such file"}},
                     {"DELE a b.txt"},
                     5},
        FallbackCase{"Rnfr550SendsNoRnto",
                     [](CFtpSession& f) { return f.RenameRemote("a", "b"); },
                     {{"RNFR", "550 missing"}},
                     {"RNFR a"},
                     0},
        FallbackCase{"RenameOk",
                     [](CFtpSession& f) { return f.RenameRemote("old name", "new name"); },
                     {{"RNFR", "350 ready"}, {"RNTO", "250 done"}},
                     {"RNFR old name", "RNTO new name"},
                     1},
        FallbackCase{"RntoRefused",
                     [](CFtpSession& f) { return f.RenameRemote("a", "b"); },
                     {{"RNFR", "350 ready"}, {"RNTO", "553 bad name"}},
                     {"RNFR a", "RNTO b"},
                     0},
        FallbackCase{"ChmodGivesTheClass",
                     [](CFtpSession& f) { return f.ChangeMode("644", "f.txt"); },
                     {{"SITE", "550 not allowed"}},
                     {"SITE CHMOD 644 f.txt"},
                     550}),
    [](const auto& info) { return std::string(info.param.name); });

struct PwdCase {
  const char* name;
  std::string reply;
  std::string dir;
};

class PwdTest : public EngineTest, public ::testing::WithParamInterface<PwdCase> {};

// The return value is the reply digit, so it is 2 in each row, even where the closing quote is
// missing; the rows differ only in the name taken from the text.
TEST_P(PwdTest, GetCurrentDirTakesTheName) {
  ScriptedFtpServer server;
  server.expect("PWD", Reply::line(GetParam().reply));
  Open(server.port());
  EXPECT_EQ(ftp().GetCurrentDir(), 2);
  EXPECT_EQ(ftp().m_szCurDir, GetParam().dir);
}

// Inside the quotes a doubled quote stands for one quote and a single one ends the name. In the
// DoubledQuote row the pairs around hi each become one quote, the next quote closes the name, and
// the word here is dropped. An unterminated name runs to the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Replies, PwdTest,
    ::testing::Values(PwdCase{"Quoted", "257 \"/home/u\" is current", "/home/u"},
                      PwdCase{"Unquoted", "257 /home/u", "home/u"},
                      PwdCase{"Blanks", "257 \"/a dir/b\"", "/a dir/b"},
                      PwdCase{"DoubledQuote", "257 \"/say \"\"hi\"\"\" here", "/say \"hi\""},
                      PwdCase{"Unterminated", "257 \"/x", "/x"}),
    [](const auto& info) { return std::string(info.param.name); });

// ChangeDir and ParentDir store the full PWD reply line in m_szCurDir, while GetCurrentDir stores
// just the name. Code that reads the field has to know which of them filled it.
TEST_F(EngineTest, ChangeDirKeepsTheWholePwdLine) {
  ScriptedFtpServer server;
  // The two PWD replies are used in turn, the first by ChangeDir and the second by ParentDir. No
  // CWD reply is queued, so the server's default answers it.
  server.expect("PWD", Reply::line("257 \"/pub\" is current"));
  server.expect("CDUP", Reply::line("250 ok"));
  server.expect("PWD", Reply::line("257 \"/\""));
  Open(server.port());
  EXPECT_EQ(ftp().ChangeDir("pub"), 2);
  EXPECT_EQ(ftp().m_szCurDir, "257 \"/pub\" is current");
  EXPECT_EQ(ftp().ParentDir(), 2);
  EXPECT_EQ(ftp().m_szCurDir, "257 \"/\"");
  EXPECT_EQ(server.lines(), (Lines{"CWD pub", "PWD", "CDUP", "PWD"}));
}

// A late reply to an earlier command (a CWD whose wait a Cancel ended) in front of the PWD's own
// answer is no folder: the 257 behind it is, and the connection stays in step.
TEST_F(EngineTest, ALateReplyBeforeThePwdAnswerIsNoFolder) {
  ScriptedFtpServer server;
  server.expect("PWD",
                Reply().send("250 Directory successfully changed.\r\n257 \"/pub\" is current\r\n"));
  server.setDefault("NOOP", Reply::line("200 NOOP ok"));
  SOCKET s = Open(server.port());
  EXPECT_EQ(ftp().GetCurrentDir(), 2);
  EXPECT_EQ(ftp().m_szCurDir, "/pub");
  // Had the 257 been left unread, it would now answer the NOOP, also with class 2. Only the text
  // comparison below tells the two apart.
  EXPECT_EQ(ftp().Command(s, "NOOP"), 2);
  EXPECT_EQ(ftp().m_szReply, "200 NOOP ok");
}

// Only a missing reply means the connection is gone: a 4yz or a name refused before sending
// leaves the session as it was.
TEST_F(EngineTest, ChangeDirRefusalsKeepTheSession) {
  ScriptedFtpServer server;
  server.expect("CWD", Reply::line("450 Folder busy, try later"));
  SOCKET s = Open(server.port());
  // Set by hand so that the check further down can show that none of the refusals cleared it.
  ftp().m_bConnected = 1;
  EXPECT_EQ(ftp().ChangeDir("busy"), 4);
  EXPECT_EQ(ftp().m_szReply, "450 Folder busy, try later");
  // The explicit length keeps the null character in the name. A plain literal would end after the
  // a and go out as a valid CWD.
  EXPECT_EQ(ftp().ChangeDir(std::string("a\0b", 3)), 5);
  // Sent as it stands, the break would end the CWD and the server would take the rest as a DELE
  // command. The refusal returns 5, like a permanent refusal by the server, with the reason in
  // m_szReply.
  EXPECT_EQ(ftp().ChangeDir("a\r\nDELE x"), 5);
  EXPECT_EQ(ftp().m_szReply, "Command not sent: it contains a line break");
  EXPECT_EQ(ftp().m_bConnected, 1);
  EXPECT_EQ(ftp().m_sockCtrl, s);
  EXPECT_EQ(ftp().ChangeDir("next"), 2);
  // Neither refused name reached the wire, and the only PWD belongs to the CWD that succeeded.
  EXPECT_EQ(server.lines(), (Lines{"CWD busy", "CWD next", "PWD"}));
}

TEST_F(EngineTest, ChangeDirThatFailsSendsNoPwd) {
  ScriptedFtpServer server;
  server.expect("CWD", Reply::line("550 no"));
  server.expect("CWD", Reply::line("450 busy"));
  Open(server.port());
  // A known value, so that a field left alone can be told from one that was cleared or
  // overwritten.
  ftp().m_szCurDir = "before";
  EXPECT_EQ(ftp().ChangeDir("x"), 5);
  EXPECT_EQ(ftp().ChangeDir("y"), 4);
  EXPECT_EQ(ftp().m_szCurDir, "before");
  EXPECT_EQ(server.lines(), (Lines{"CWD x", "CWD y"}));
}

// A 550 to MKD may just mean that the folder is already there, so the CWD is still tried and
// decides the outcome. Success is 1 and shows no message box.
TEST_F(EngineTest, MakeAndEnterDirGoesIntoAnExistingFolder) {
  ScriptedFtpServer server;
  server.expect("MKD", Reply::line("550 exists"));
  Open(server.port());
  EXPECT_EQ(ftp().MakeAndEnterDir("here"), 1);
  EXPECT_EQ(server.lines(), (Lines{"MKD here", "CWD here", "PWD"}));
  EXPECT_TRUE(host_.messageBoxes.empty());
}

// Folder a stops at its MKD, because a 452 is not taken for an existing folder; b is made but
// cannot be entered. Each message carries the digit of the reply that failed, 0x4 and then 0x5,
// and its own wording.
TEST_F(EngineTest, MakeAndEnterDirReportsEachFailure) {
  ScriptedFtpServer server;
  server.expect("MKD", Reply::line("452 no space"));
  server.expect("MKD", Reply::line("257 made"));
  server.expect("CWD", Reply::line("550 cannot"));
  Open(server.port());
  EXPECT_EQ(ftp().MakeAndEnterDir("a"), 0);
  EXPECT_EQ(ftp().MakeAndEnterDir("b"), 0);
  EXPECT_EQ(host_.messageBoxes, (Lines{"Error 0x4 creating dir a", "Error 0x5 changing to dir b"}));
  EXPECT_EQ(server.lines(), (Lines{"MKD a", "MKD b", "CWD b"}));
}

TEST_F(EngineTest, MakeDirPathStartsAtTheRootAndEntersEachLevel) {
  ScriptedFtpServer server;
  server.expect("MKD", Reply::line("257 made"));
  server.expect("MKD", Reply::line("550 exists"));
  server.expect("MKD", Reply::line("257 made"));
  Open(server.port());
  // Both slashes separate levels, and the doubled and trailing ones yield no empty level, leaving
  // backup, my docs and c. The leading separator turns into the CWD to the root.
  EXPECT_EQ(ftp().MakeDirPath("\\backup/my docs\\\\c\\"), 1);
  EXPECT_EQ(server.lines(), (Lines{"CWD /", "PWD", "MKD backup", "CWD backup", "PWD", "MKD my docs",
                                   "CWD my docs", "PWD", "MKD c", "CWD c", "PWD"}));
  // An empty path has no level to make and counts as success.
  EXPECT_EQ(ftp().MakeDirPath(""), 1);
}

// Without a leading separator the path starts in the current folder, so no CWD to the root is
// sent. The failure at b prevents any attempt at c, and the session stays inside a, which is not
// removed.
TEST_F(EngineTest, MakeDirPathStopsAtTheFirstFailure) {
  ScriptedFtpServer server;
  server.expect("MKD", Reply::line("257 made"));
  server.expect("CWD", Reply::line("250 ok"));
  server.expect("MKD", Reply::line("452 no space"));
  Open(server.port());
  EXPECT_EQ(ftp().MakeDirPath("a/b/c"), 0);
  EXPECT_EQ(server.lines(), (Lines{"MKD a", "CWD a", "PWD", "MKD b"}));
  EXPECT_EQ(host_.messageBoxes, (Lines{"Error 0x4 creating dir b"}));
}

// If the root was refused and the levels were made anyway, they would land in whatever folder is
// current, so the call ends before the first MKD and returns 0.
TEST_F(EngineTest, MakeDirPathFailsWhenTheRootCannotBeEntered) {
  ScriptedFtpServer server;
  server.expect("CWD", Reply::line("550 no root for you"));
  Open(server.port());
  EXPECT_EQ(ftp().MakeDirPath("/a"), 0);
  EXPECT_EQ(server.lines(), (Lines{"CWD /"}));
}

}  // namespace
