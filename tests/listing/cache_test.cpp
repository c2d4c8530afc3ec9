// The listing cache against the scripted server: LIST once per folder and connection, again
// when the listing is stale, the way back after an aborted LIST, and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "ftp/listing_service.h"
#include "listing/list_helper.h"
#include "listing/listing_cache.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"

namespace {

using enginetest::EngineEnv;
using enginetest::EngineTest;
using enginetest::Loopback;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
using namespace std::chrono_literals;

// Two entries, as the "total" line is none. The pub listing gives three, so the count a read
// returns tells which folder was shown.
const char kRootListing[] =
    "total 8\r\n"
    "drwxr-xr-x   2 ftp      ftp          4096 Jan 18 14:22 pub\r\n"
    "-rw-r--r--   1 ftp      ftp           120 Jan 18 14:22 welcome.txt\r\n";
// Five rows, but "." and ".." are dropped, which leaves three items.
const char kPubListing[] =
    "total 12\r\n"
    "drwxr-xr-x   2 ftp      ftp          4096 Jan 18 14:22 .\r\n"
    "drwxr-xr-x   3 ftp      ftp          4096 Jan 18 14:22 ..\r\n"
    "-rw-r--r--   1 ftp      ftp         99999 Jan 18 14:22 big.zip\r\n"
    "-rw-r--r--   1 ftp      ftp            10 Jan 18 14:22 notes.txt\r\n"
    "-rw-r--r--   1 ftp      ftp            11 Jan 18 14:22 todo.txt\r\n";

class ListingCache : public EngineTest {
 protected:
  // The remote table belongs to the process, so rows left by an earlier test are cleared first.
  // The server gets its PWD and LIST answers before the connection is made, so no command can meet
  // an unscripted folder.
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(dir_ / "Cache");
    TheListHelper().Clear(ListTable::Remote);
    InDir("/", kRootListing);
    ASSERT_EQ(ftp().ConnectSequence(Loopback(server.port()), "user", "secret"), 0)
        << ftp().m_szLastError;
  }
  // Quit comes first because it still needs the engine that the base class takes down.
  void TearDown() override {
    ftp().Quit();
    EngineTest::TearDown();
  }

  // What the server says from now on: the current directory and its listing.
  void InDir(const std::string& dir, const std::string& listing) {
    server.setDefault("PWD", Reply::line("257 \"" + dir + "\" is the current directory"));
    server.setDefault("LIST", Reply::retrieve(listing));
  }
  // Counts the command lines that are exactly "LIST". The number covers the whole test, so a read
  // served from the cache shows as a count that did not move.
  int ListCount() const {
    const auto lines = server.lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), "LIST"));
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : TheListHelper().Entries(ListTable::Remote)) names.push_back(e.szName);
    return names;
  }

  ScriptedFtpServer server;
};

// Goes "/", "/pub", "/", "/pub" on one connection. The LIST count rises to 2 on the first two
// visits and stays there on the way back, while the names still change with the folder.
TEST_F(ListingCache, FolderVisitedTwiceIsListedOnce) {
  EXPECT_EQ(ftp().ReadListing(), 2);
  EXPECT_EQ(ListCount(), 1);
  EXPECT_EQ(ftp().m_szCurDir, "/");
  EXPECT_EQ(ftp().m_szListFile, ListingCachePath(ftp(), "/"));
  EXPECT_TRUE(host_.progressActivities.size() > 0 &&
              host_.progressActivities.front() ==
                  "Retrieving Directory / From " + Loopback(server.port()));

  // The scripted server does not work out its folder from CWD, so each move has two halves: InDir
  // changes what PWD and LIST answer, then ChangeDir sends the client there.
  InDir("/pub", kPubListing);
  ASSERT_EQ(ftp().ChangeDir("pub"), 2);
  EXPECT_EQ(ftp().ReadListing(), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"big.zip", "notes.txt", "todo.txt"}));
  EXPECT_EQ(ListCount(), 2);
  EXPECT_TRUE(std::filesystem::exists(ListingCachePath(ftp(), "/pub")));

  InDir("/", kRootListing);
  ASSERT_EQ(ftp().ChangeDir(".."), 2);
  EXPECT_EQ(ftp().ReadListing(), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"pub", "welcome.txt"}));

  InDir("/pub", kPubListing);
  ASSERT_EQ(ftp().ChangeDir("pub"), 2);
  EXPECT_EQ(ftp().ReadListing(), 3);
  EXPECT_EQ(ListCount(), 2);  // both folders came from the cache

  // After an upload (or any change) the folder is listed again, once.
  ftp().m_bListingStale = 1;
  // The stale flag costs one LIST (2 becomes 3) and is cleared by that read, so the next read
  // comes from the cache again and the count stays at 3.
  EXPECT_EQ(ftp().ReadListing(), 3);
  EXPECT_EQ(ListCount(), 3);
  EXPECT_EQ(ftp().m_bListingStale, 0);
  EXPECT_EQ(ftp().ReadListing(), 3);
  EXPECT_EQ(ListCount(), 3);

  // The cache does not outlive the connection.
  ftp().Quit();
  EXPECT_FALSE(std::filesystem::exists(ListingCachePath(ftp(), "/pub")));
}

TEST_F(ListingCache, FoldersWithTheSameReadableNameKeepTheirOwnListings) {
  // Each pair could end up with one file name if special characters were just replaced or dropped,
  // as "/a/b" would turn into "/a_b". The second folder must then give its own 3 entries, not the
  // 2 cached for the first.
  const std::pair<std::string, std::string> alike[] = {
      {"/a_b", "/a/b"}, {"/a:b", "/ab"}, {"/x(1)", "/x_1_"}};
  for (const auto& [one, other] : alike) {
    InDir(one, kRootListing);
    ASSERT_EQ(ftp().ChangeDir(one), 2);
    EXPECT_EQ(ftp().ReadListing(), 2) << one;
    InDir(other, kPubListing);
    ASSERT_EQ(ftp().ChangeDir(other), 2);
    EXPECT_EQ(ftp().ReadListing(), 3) << other;
    EXPECT_EQ(Names(), (std::vector<std::string>{"big.zip", "notes.txt", "todo.txt"})) << other;
  }
}

TEST_F(ListingCache, PopulateRemoteFillsTypesFromTheListing) {
  InDir("/pub", kPubListing);
  CListHelper& helper = TheListHelper();
  EXPECT_EQ(PopulateRemote(ftp(), helper), 3);
  // Three files but two extensions: the cache holds one entry per type, and rows 1 and 2, both
  // .txt, share an image.
  EXPECT_EQ(helper.TypeCache().size(), 2u);  // .zip and .txt
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 1), helper.RowImage(ListTable::Remote, 2));
  EXPECT_EQ(helper.Row(ListTable::Remote, 1).szType, ".TXT");
}

TEST_F(ListingCache, FailedListIsNotCached) {
  server.setDefault("LIST", Reply::line("550 Permission denied"));
  // Two blank rows stand in for an older listing, so the row count of 0 below proves that the
  // failed read emptied the table.
  TheListHelper().SetRows(ListTable::Remote, std::vector<FTP_ENTRY>(2));
  EXPECT_EQ(ftp().ReadListing(), 0);
  EXPECT_EQ(TheListHelper().RowCount(ListTable::Remote), 0);
  EXPECT_FALSE(std::filesystem::exists(ftp().m_szListFile));

  InDir("/", kRootListing);
  EXPECT_EQ(ftp().ReadListing(), 2);
  // The refused LIST counts too: one for the failure, one for this read.
  EXPECT_EQ(ListCount(), 2);
}

// The service fills the table it is handed, never the process's, and says what happened.
TEST_F(ListingCache, TheServiceFillsTheTableItIsGivenAndSaysWhatItListed) {
  CListHelper table;
  struct Step {
    const char* what;
    std::function<void()> before;
    ListingClass cls;
    int entries;
    bool fromCache;
    int lists;  // LIST commands sent so far
  };
  // The steps share one session and must run in this order. The second is served from what the
  // first cached, and the last finds no listing to fall back on because the refused one was not
  // stored. Its LIST count stays at 2, since the abort takes effect before the command goes out.
  const std::vector<Step> steps = {
      {"fresh", [] {}, ListingClass::Listed, 2, false, 1},
      {"cached", [] {}, ListingClass::Listed, 2, true, 1},
      {"refused",
       [&] {
         // Without this the read would be answered from the cache and never reach the refusal.
         ftp().ListAfresh();
         server.setDefault("LIST", Reply::line("550 Permission denied"));
       },
       ListingClass::Failed, 0, false, 2},
      {"cancelled", [&] { host_.onPump = [&] { ftp().RequestAbort(); }; }, ListingClass::Aborted, 0,
       false, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    const ListingResult r = ListCurrentDirectory(ftp(), table);
    EXPECT_EQ(r.cls, step.cls);
    EXPECT_EQ(r.folder, "/");
    EXPECT_EQ(r.entries, step.entries);
    EXPECT_EQ(table.RowCount(ListTable::Remote), step.entries);
    EXPECT_EQ(r.fromCache, step.fromCache);
    EXPECT_EQ(ListCount(), step.lists);
    // The process's own table was cleared in SetUp and must still be empty after each step.
    EXPECT_EQ(TheListHelper().RowCount(ListTable::Remote), 0);
  }
  // Drops the hook before TearDown, where a pump during Quit would otherwise ask for another
  // abort.
  host_.onPump = nullptr;
}

TEST_F(ListingCache, AbortBeforeDataShowsThePreviousFolderAgain) {
  ASSERT_EQ(ftp().ReadListing(), 2);  // "/" is in the cache now
  // The folder to return to when the listing of "/pub" is given up.
  ftp().m_strPrevDir = "/";
  InDir("/pub", kPubListing);
  ASSERT_EQ(ftp().ChangeDir("pub"), 2);

  // The abort is asked for once. The way back pumps too, and a second request there could stop the
  // return to "/".
  bool armed = true;
  host_.onPump = [&] {
    if (armed) ftp().RequestAbort();
    armed = false;
    // The way back asks where it is: the server is in "/" again.
    InDir("/", kRootListing);
  };
  EXPECT_EQ(ftp().ReadListing(), 2);
  // The hook holds a reference to the local "armed", so it must be gone before the test body ends
  // and TearDown runs.
  host_.onPump = nullptr;
  EXPECT_EQ(Names(), (std::vector<std::string>{"pub", "welcome.txt"}));
  EXPECT_EQ(ftp().m_szCurDir, "/");
  // Still the one LIST from the start: "/pub" was aborted before its own was sent, and "/" came
  // back from the cache.
  EXPECT_EQ(ListCount(), 1);
  const auto lines = server.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "CWD /"), lines.end());
  // The request was used up by the abort, so it cannot stop the next operation.
  EXPECT_FALSE(ftp().AbortRequested());
}

TEST_F(ListingCache, AbortDuringTheCopyLeavesNoListing) {
  ASSERT_EQ(ftp().ReadListing(), 2);
  ftp().m_bListingStale = 1;
  std::string big;
  // 200 lines of about 67 bytes make some 13,500 bytes. Sent 256 at a time, that is 53 chunks with
  // 20 ms between them, so the copy takes about a second and the abort lands in the middle of it.
  for (int i = 0; i < 200; ++i) {
    big += "-rw-r--r--   1 ftp      ftp            10 Jan 18 14:22 file" + std::to_string(i) +
           ".txt\r\n";
  }
  server.setDefault("LIST", Reply()
                                .send("150 Opening data connection\r\n")
                                .dataSend(big, {.chunk = 256, .chunkDelay = 20ms})
                                .send("226 Transfer complete\r\n"));
  // The copy has begun once the download's temporary file sits beside the listing file.
  host_.onPump = [&] {
    for (const auto& f : std::filesystem::directory_iterator(ListingFolderOf(ftp()))) {
      if (f.path() != ListingCachePath(ftp(), "/")) ftp().RequestAbort();
    }
  };
  EXPECT_EQ(ftp().ReadListing(), 0);
  host_.onPump = nullptr;
  // Neither the old listing nor a part of the new one is left to be shown.
  EXPECT_FALSE(std::filesystem::exists(ftp().m_szListFile));
  EXPECT_EQ(TheListHelper().RowCount(ListTable::Remote), 0);

  // The request is withdrawn by hand here, so that it does not stop the read that follows.
  ftp().ClearAbort();
  server.setDefault("LIST", Reply::retrieve(kRootListing));
  EXPECT_EQ(ftp().ReadListing(), 2);
  // The first listing, the one cut short and this one: the aborted LIST had already been sent.
  EXPECT_EQ(ListCount(), 3);
}

TEST_F(ListingCache, NotConnected) {
  ftp().Quit();
  // Rows from before the disconnect must not stay on show, so the table is filled to prove that
  // the read empties it.
  TheListHelper().SetRows(ListTable::Remote, std::vector<FTP_ENTRY>(2));
  EXPECT_EQ(ftp().ReadListing(), 0);
  ASSERT_FALSE(host_.messageBoxes.empty());
  EXPECT_EQ(host_.messageBoxes.back(), "Not Connected To Any System");
  EXPECT_EQ(host_.messageCaptions.back(), "Not Connected");
  EXPECT_EQ(TheListHelper().RowCount(ListTable::Remote), 0);
}

TEST_F(ListingCache, AbortWhileReadingStopsTheListing) {
  ASSERT_EQ(ftp().ReadListing(), 2);
  // Reading the cached file again; the user aborts at its first pump.
  host_.onPump = [&] { ftp().RequestAbort(); };
  // The folder is cached and not stale, so the abort acts on the reading of the local file, not on
  // a transfer.
  EXPECT_EQ(ftp().ReadListing(), 0);
  host_.onPump = nullptr;
}

// Two windows, each with its own engine, connected to two servers at once.
class TwoConnections : public ::testing::Test, public EngineEnv {
 protected:
  // Starts both servers before anything else is set up. When one cannot start, it returns early
  // with the environment and the second session not made, so the test body and TearDown have to
  // check for them.
  void SetUp() override {
    for (auto* server : {&one_, &two_}) {
      std::string why;
      bool missing = false;
      *server = testsupport::startServer(testsupport::ServerKind::Pyftpdlib, &why, &missing);
      if (!*server) {
        // A server program that is not installed is left to skipOrFail; one that is there but does
        // not start is a plain failure.
        if (missing)
          testsupport::skipOrFail(why);
        else
          FAIL() << why;
        return;
      }
    }
    SetUpEnv();
    std::filesystem::create_directories(dir_ / "Cache");
    other_ = std::make_unique<CFtpSession>(host_);
    one_->writeFile("only-on-one.txt", "1");
    two_->writeFile("only-on-two.txt", "2");
  }
  // Runs after an early return from SetUp as well, hence the null checks. The second session is
  // destroyed before the environment, since it was built on the environment's host_.
  void TearDown() override {
    if (other_) other_->Quit();
    other_.reset();
    if (session_) ftp().Quit();
    TearDownEnv();
  }

  static void Connect(CFtpSession& session, const testsupport::RealFtpServer& server) {
    ASSERT_EQ(session.ConnectSequence(Loopback(server.port()), server.user(), server.password()), 0)
        << session.m_szLastError;
  }
  // Both sessions fill the same process-wide table, so it is cleared first: names left by the
  // other window can then not pass for this one's.
  static std::vector<std::string> Listed(CFtpSession& session) {
    TheListHelper().Clear(ListTable::Remote);
    session.ReadListing();
    std::vector<std::string> names;
    for (const auto& e : TheListHelper().Entries(ListTable::Remote)) names.push_back(e.szName);
    return names;
  }

  std::unique_ptr<testsupport::RealFtpServer> one_, two_;
  std::unique_ptr<CFtpSession> other_;
};

TEST_F(TwoConnections, EachWindowKeepsItsOwnListings) {
  // Returning from SetUp does not by itself keep the body from running, so a missing server is
  // checked again before it is dereferenced.
  if (!one_ || !two_) return;
  using Names = std::vector<std::string>;
  Connect(ftp(), *one_);
  EXPECT_EQ(Listed(ftp()), Names{"only-on-one.txt"});
  const std::string oneFile = ftp().m_szListFile;

  Connect(*other_, *two_);
  EXPECT_EQ(Listed(*other_), Names{"only-on-two.txt"});
  // The folders must differ although both servers are on the loopback address.
  EXPECT_NE(ListingFolderOf(*other_), ListingFolderOf(ftp()));
  // The second connection neither replaced nor deleted the first one's listing.
  EXPECT_TRUE(std::filesystem::exists(oneFile));
  EXPECT_EQ(Listed(ftp()), Names{"only-on-one.txt"});

  // Closing one window takes its own folder only.
  const std::string twoFolder = ListingFolderOf(*other_);
  other_->Quit();
  EXPECT_FALSE(std::filesystem::exists(twoFolder));
  EXPECT_TRUE(std::filesystem::exists(oneFile));
  EXPECT_EQ(Listed(ftp()), Names{"only-on-one.txt"});

  // Nor does a new connection of the other window.
  Connect(*other_, *two_);
  EXPECT_TRUE(std::filesystem::exists(oneFile));
}

// Two host and user pairs, and whether they must lead to the same cache folder.
struct FolderCase {
  const char* host;
  const char* user;
  const char* otherHost;
  const char* otherUser;
  bool same;
};

class ConnectionFolders : public EngineTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(ConnectionFolders, OnePerHostPortAndUser) {
  const FolderCase& c = GetParam();
  const std::string cache = ListingCacheFolder(ProgramSettings().strProgramDir);
  const std::string one = ConnectionCacheFolder(cache, c.host, c.user);
  const std::string other = ConnectionCacheFolder(cache, c.otherHost, c.otherUser);
  EXPECT_EQ(one == other, c.same) << one << " / " << other;
  for (const std::string& folder : {one, other}) {
    // Searching backwards from position 0 can match at the start alone, so this checks that the
    // folder begins with the cache path.
    EXPECT_EQ(folder.rfind(cache, 0), 0u) << folder;
    const std::string name = folder.substr(cache.size());
    // One folder level below "Cache", a name that shows whose it is.
    EXPECT_EQ(name.find('/'), name.size() - 1) << folder;
    EXPECT_NE(name.find('@'), std::string::npos) << folder;
  }
}

// Port 21 is the default, so naming it changes nothing, and host names ignore case while user
// names keep it. The last pair would meet in "a_b_c" if host and user were simply joined with an
// underscore.
INSTANTIATE_TEST_SUITE_P(
    Connections, ConnectionFolders,
    ::testing::Values(FolderCase{"ftp.example", "ann", "ftp.example", "bob", false},
                      FolderCase{"ftp.example:2121", "ann", "ftp.example:2122", "ann", false},
                      FolderCase{"ftp.example", "ann", "ftp.other", "ann", false},
                      FolderCase{"ftp.example", "ann", "ftp.example:21", "ann", true},
                      FolderCase{"FTP.Example", "ann", "ftp.example", "ann", true},
                      FolderCase{"ftp.example", "Ann", "ftp.example", "ann", false},
                      FolderCase{"[::1]:2121", "ann", "[::1]:2122", "ann", false},
                      FolderCase{"ftp.example", "../../ann", "ftp.example", "ann", false},
                      FolderCase{"a_b", "c", "a", "b_c", false}));

}  // namespace
