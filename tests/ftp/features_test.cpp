// What the server offers, against exact replies: FEAT refused or oddly written, the options it
// leads to, MLSD refused after FEAT offered it, and where SIZE and MDTM are asked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "listing/list_helper.h"
#include "listing/listing_cache.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/scripted_server.h"

namespace {

using enginetest::EngineTest;
using enginetest::Loopback;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using namespace std::chrono_literals;

// The same two entries as in kMlsd, so Names() gives the same result whichever command was used;
// only Count() shows which one was.
const char kList[] =
    "total 1\r\n"
    "-rw-r--r--   1 ftp      ftp             5 Jan 18 14:22 a.txt\r\n"
    "drwxr-xr-x   2 ftp      ftp          4096 Jan 18 14:22 sub\r\n";
// The cdir line describes the folder itself and must not appear among the entries. The modify fact
// is UTC: 2024-01-31 12:00:00 is 1706702400 seconds, the number the time tests compare with.
const char kMlsd[] =
    "type=cdir;perm=el; /\r\n"
    "type=file;size=5;modify=20240131120000;unix.mode=0644; a.txt\r\n"
    "type=dir;modify=20240131120000;unix.mode=0755; sub\r\n";

class Features : public EngineTest {
 protected:
  // The base runs first because it makes dir_, which the next step needs. The remote table is
  // reached through a global accessor, not the fixture, so it is emptied here to keep rows of an
  // earlier test out of Names().
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(dir_ / "Cache");
    TheListHelper().Clear(ListTable::Remote);
    server.setDefault("LIST", Reply::retrieve(kList));
  }
  // Quit must come before the base TearDown, which destroys the session that ftp() dereferences.
  void TearDown() override {
    ftp().Quit();
    EngineTest::TearDown();
  }
  // Zero means success here, unlike the reply classes such as 2 that the transfer calls return.
  void Connect() {
    ASSERT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "secret"), 0)
        << ftp().m_szLastError;
  }
  // Counts the lines that begin with verb, so "OPTS MLST" counts for OPTS and not for MLST. The
  // log runs on over reconnects within a test, so the expected numbers are running totals.
  int Count(const std::string& verb) const {
    const auto lines = server.lines();
    return static_cast<int>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(verb, 0) == 0; }));
  }
  // Keeps the order of the table, so comparisons with a fixed list check the order as well as the
  // names.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : TheListHelper().Entries(ListTable::Remote)) names.push_back(e.szName);
    return names;
  }
  ScriptedFtpServer server;
};

TEST_F(Features, RefusedFeatOffersNothingAndTheOldWayStays) {
  // The running total of LIST and SIZE commands: each round connects anew and adds one of each,
  // giving 1 after the 500 and 2 after the 502.
  int round = 0;
  for (const char* refusal : {"500 FEAT not understood", "502 Command not implemented"}) {
    SCOPED_TRACE(refusal);
    ++round;
    server.setDefault("FEAT", Reply::line(refusal));
    Connect();
    EXPECT_FALSE(ftp().Features().bAnswered);
    EXPECT_FALSE(ftp().ListsWithMlsd());
    EXPECT_EQ(Count("OPTS"), 0);
    EXPECT_EQ(ftp().ReadListing(), 2);
    EXPECT_EQ(Count("MLSD"), 0);
    EXPECT_EQ(Count("LIST"), round);
    // Without FEAT, SIZE is still tried before a download; MDTM is asked only where offered.
    server.expect("SIZE", Reply::line("213 5"));
    server.expect("RETR", Reply::retrieve("hello"));
    EXPECT_EQ(ftp().RetrieveFile("a.txt", (dir_ / "a.txt").string()), 2) << ftp().m_szReply;
    EXPECT_EQ(Count("SIZE"), round);
    EXPECT_EQ(Count("MDTM"), 0);
    // Ends this connection so that the next round logs in again and meets the other refusal.
    ftp().Quit();
  }
}

// A FEAT that gets no answer costs a short wait of its own, not the time limit: the session
// goes on as with a server that refused FEAT. The wait of the test is far above that wait
// and far below the time limit, so a busy machine does not fail it.
TEST_F(Features, UnansweredFeatGoesOnWithoutFeaturesWellBeforeTheTimeLimit) {
  ProgramSettings().nTimeLimit = 60;
  MakeSession();
  server.setTimeout(60s);
  server.expect("FEAT", Reply());  // never answered
  server.setDefault("PWD", Reply::line("257 \"/home\""));
  const auto started = std::chrono::steady_clock::now();
  Connect();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the time limit, not FEAT's wait";
  EXPECT_FALSE(ftp().Features().bAnswered);
  EXPECT_EQ(Count("OPTS"), 0);
  EXPECT_NE(ftp().m_szCurDir.find("/home"), std::string::npos) << ftp().m_szCurDir;
  EXPECT_EQ(ftp().ReadListing(), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "sub"}));
  // Once another reply came, a 211 is an answer again.
  server.expect("STAT", Reply::line("211 Status of the session"));
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "STAT"), 2);
  EXPECT_EQ(ftp().m_szReply, "211 Status of the session");
}

// A FEAT reply that comes after its wait answers nothing: each later command gets its own
// reply, not the one before it. The server sends it long after the wait, and only then answers
// the commands that came meanwhile, as a slow server would.
TEST_F(Features, LateFeatReplyIsNotTheAnswerToTheNextCommand) {
  ProgramSettings().nTimeLimit = 60;
  MakeSession();
  server.setTimeout(60s);
  server.setDefault("PWD", Reply::line("257 \"/late\""));
  server.setDefault("OPTS", Reply::line("200 OK"));
  server.setDefault("MLSD", Reply::retrieve(kMlsd));
  for (const char* late :
       {"211-Features:\r\n MLSD\r\n UTF8\r\n211 End\r\n", "211 No features\r\n"}) {
    SCOPED_TRACE(late);
    server.expect("FEAT", Reply().delay(9s).send(late));
    Connect();
    // Nearly twice the wait late: it answered nothing, not even FEAT.
    EXPECT_FALSE(ftp().Features().bAnswered);
    EXPECT_NE(ftp().m_szCurDir.find("/late"), std::string::npos) << ftp().m_szCurDir;
    EXPECT_EQ(ftp().ReadListing(), 2);
    EXPECT_FALSE(Names().empty());
    server.expect("STAT", Reply::line("211 Status of the session"));
    EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "STAT"), 2);
    EXPECT_EQ(ftp().m_szReply, "211 Status of the session");
    ftp().Quit();
  }
}

TEST_F(Features, OddlyWrittenFeatStillNamesItsFeatures) {
  // The oddities are lower-case names, two leading spaces or none, a trailing space, and two
  // spaces inside "rest  STREAM". None of them may hide a feature.
  server.setDefault("FEAT", Reply().send("211-Extensions supported:\r\n"
                                         "  mlst Type*;Size*;Modify*;UNIX.mode;\r\n"
                                         "Size\r\n"
                                         " mdtm \r\n"
                                         " UTF8\r\n"
                                         " rest  STREAM\r\n"
                                         "211 end\r\n"));
  server.setDefault("OPTS", Reply::line("200 OK"));
  server.setDefault("MLSD", Reply::retrieve(kMlsd));
  Connect();
  const SERVER_FEATURES& f = ftp().Features();
  // No line names MLSD: the mlst line alone must set both bMlst and bMlsd.
  EXPECT_TRUE(f.bAnswered && f.bMlsd && f.bMlst && f.bSize && f.bMdtm && f.bUtf8 && f.bRestStream);
  EXPECT_FALSE(f.bEpsv);
  const auto lines = server.lines();
  // The whole login in order. OPTS can only follow FEAT, and the MLST facts are sent back without
  // their asterisks but with the server's spelling, so "Type*;" becomes "Type;".
  const std::vector<std::string> expected{
      "USER user", "PASS secret", "FEAT", "OPTS UTF8 ON", "OPTS MLST Type;Size;Modify;UNIX.mode;",
      "PWD",       "SYST"};
  // Compares the complete log, so one extra command in the login fails too. The copy was taken
  // before ReadListing, which adds its own commands.
  EXPECT_EQ(lines, expected);

  EXPECT_EQ(ftp().ReadListing(), 2);
  EXPECT_EQ(Count("MLSD"), 1);
  EXPECT_EQ(Count("LIST"), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "sub"}));
}

TEST_F(Features, MlsdRefusedAfterFeatOfferedItFallsBackToListForTheConnection) {
  server.setDefault("FEAT", Reply().send("211-Features:\r\n MLST type*;size*;\r\n211 End\r\n"));
  server.setDefault("MLSD", Reply::line("500 Unknown command MLSD"));
  Connect();
  // Makes sure MLSD really is the first choice; otherwise the LIST below would prove no fallback.
  ASSERT_TRUE(ftp().ListsWithMlsd());
  // One call covers both attempts: MLSD gets the 500, LIST is sent next, and the caller sees only
  // the successful 2.
  EXPECT_EQ(ftp().ReadListing(), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "sub"}));
  EXPECT_EQ(Count("MLSD"), 1);
  EXPECT_EQ(Count("LIST"), 1);
  // Another folder of the same connection goes to LIST at once.
  server.setDefault("PWD", Reply::line("257 \"/sub\""));
  ASSERT_EQ(ftp().ChangeDir("sub"), 2);
  EXPECT_EQ(ftp().ReadListing(), 2);
  EXPECT_EQ(Count("MLSD"), 1);
  EXPECT_EQ(Count("LIST"), 2);

  // A new connection asks again: the refusal belonged to the old one.
  ftp().Quit();
  // The login asks PWD, so the root is set again before connecting. With MLSD now working, its
  // total goes from 1 to 2 and LIST stays at 2.
  server.setDefault("PWD", Reply::line("257 \"/\""));
  server.setDefault("MLSD", Reply::retrieve(kMlsd));
  Connect();
  EXPECT_TRUE(ftp().ListsWithMlsd());
  EXPECT_EQ(ftp().ReadListing(), 2);
  EXPECT_EQ(Count("MLSD"), 2);
  EXPECT_EQ(Count("LIST"), 2);
}

TEST_F(Features, MlsdOfAFolderItCannotReadIsNoReasonForList) {
  server.setDefault("FEAT", Reply().send("211-Features:\r\n MLSD\r\n211 End\r\n"));
  server.setDefault("MLSD", Reply::line("550 Permission denied"));
  Connect();
  // A 550 is about this folder, where a 500 is about the command. The read therefore fails with 0,
  // no LIST is tried, and MLSD stays in use for the connection.
  EXPECT_EQ(ftp().ReadListing(), 0);
  EXPECT_EQ(Count("LIST"), 0);
  EXPECT_TRUE(ftp().ListsWithMlsd());
}

TEST_F(Features, UseListSettingListsWithListWhereMlsdIsOffered) {
  // Set before Connect because the login already decides whether to send OPTS MLST. SetUpEnv
  // resets the settings, so this does not reach other tests.
  ProgramSettings().bUseList = 1;
  server.setDefault("FEAT",
                    Reply().send("211-Features:\r\n MLST type*;size*;unix.mode;\r\n211 End\r\n"));
  Connect();
  EXPECT_FALSE(ftp().ListsWithMlsd());
  EXPECT_EQ(ftp().ReadListing(), 2);
  EXPECT_EQ(Count("MLSD"), 0);
  EXPECT_EQ(Count("OPTS"), 0);  // the facts are of no use to LIST
}

// Download times: MDTM where offered (a malformed answer is no time), else nothing.
TEST_F(Features, DownloadTakesTheMdtmTimeAndIgnoresAMalformedOne) {
  server.setDefault("FEAT", Reply().send("211-Features:\r\n SIZE\r\n MDTM\r\n211 End\r\n"));
  server.setDefault("SIZE", Reply::line("213 5"));
  server.setDefault("RETR", Reply::retrieve("hello"));
  Connect();
  struct Case {
    const char* reply;
    long long expected;  // -1: the time of the download
  };
  // The fraction .250 is dropped. "2024013112" has 10 digits instead of 14, and "20241341120000"
  // has month 13 and day 41, so neither gives a time. The download itself must succeed in every
  // case.
  for (const Case& c :
       {Case{"213 20240131120000", 1706702400}, Case{"213 20240131120000.250", 1706702400},
        Case{"213 2024013112", -1}, Case{"213 20241341120000", -1}, Case{"550 No such file", -1}}) {
    SCOPED_TRACE(c.reply);
    server.expect("MDTM", Reply::line(c.reply));
    const std::filesystem::path local = dir_ / "a.txt";
    // Each round writes the same local file, so the -1 cases also prove that the 2024 time set by
    // an earlier round does not survive: it would be less than before.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(ftp().RetrieveFile("a.txt", local.string()), 2) << ftp().m_szReply;
    EXPECT_EQ(enginetest::ReadBytes(local), "hello");
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    if (c.expected >= 0)
      EXPECT_EQ(st.st_mtime, c.expected);
    else
      EXPECT_GE(st.st_mtime, before);
  }
  EXPECT_EQ(Count("MDTM"), 5);

  // The box off: no MDTM asked, the file keeps the time it was written.
  ProgramSettings().bKeepTimes = 0;
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(ftp().RetrieveFile("a.txt", (dir_ / "b.txt").string()), 2);
  // Still the five from the loop; a sixth would mean the setting was ignored.
  EXPECT_EQ(Count("MDTM"), 5);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "b.txt").c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
}

// Without MDTM the MLSD listing's time serves, for the file of that folder only.
TEST_F(Features, WithoutMdtmTheListedModifyTimeIsTheFilesTime) {
  server.setDefault(
      "FEAT", Reply().send("211-Features:\r\n SIZE\r\n MLST type*;size*;modify*;\r\n211 End\r\n"));
  server.setDefault("MLSD", Reply::retrieve(kMlsd));
  server.setDefault("SIZE", Reply::line("213 5"));
  server.setDefault("RETR", Reply::retrieve("hello"));
  Connect();
  // The listing has to be read before the download, since its modify fact is the only source of a
  // time when MDTM is not offered.
  ASSERT_EQ(ftp().ReadListing(), 2);
  const std::filesystem::path listed = dir_ / "listed.txt";
  ASSERT_EQ(ftp().RetrieveFile("a.txt", listed.string()), 2) << ftp().m_szReply;
  struct stat st {};
  ASSERT_EQ(::stat(listed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1706702400);

  // "a.txt" of another folder is another file: its time is not known.
  server.setDefault("PWD", Reply::line("257 \"/sub\""));
  // No listing is read after the change, so the last one read is still that of the root, which has
  // an "a.txt" too. A match by name alone would wrongly give this file the 2024 time.
  ASSERT_EQ(ftp().ChangeDir("sub"), 2);
  const std::time_t before = std::time(nullptr);
  const std::filesystem::path other = dir_ / "other.txt";
  ASSERT_EQ(ftp().RetrieveFile("a.txt", other.string()), 2) << ftp().m_szReply;
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, before);
  EXPECT_EQ(Count("MDTM"), 0);
}

// SIZE where FEAT leaves it out is not asked: FEAT is the first source of what a server knows.
TEST_F(Features, SizeNotOfferedIsNotAsked) {
  // FEAT is answered here, so a missing SIZE counts as not supported. When FEAT itself is refused,
  // nothing is known and SIZE is tried anyway, as the first test shows.
  server.setDefault("FEAT", Reply().send("211-Features:\r\n MDTM\r\n211 End\r\n"));
  server.setDefault("MDTM", Reply::line("213 20240131120000"));
  server.setDefault("RETR", Reply::retrieve("hello"));
  Connect();
  ASSERT_EQ(ftp().RetrieveFile("a.txt", (dir_ / "a.txt").string()), 2) << ftp().m_szReply;
  EXPECT_EQ(Count("SIZE"), 0);
  EXPECT_EQ(Count("MDTM"), 1);
}

}  // namespace
