// Listings fetched from real servers (pyftpdlib, vsftpd) through the cache and the store rules:
// LIST from both, and MLSD where the server offers it (pyftpdlib).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "listing/list_helper.h"
#include "ftp/listing_service.h"
#include "listing/listing_cache.h"
#include "listing/mlsd.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/real_servers.h"
#include "tests/support/utc_time.h"

namespace {

using enginetest::EngineEnv;
using enginetest::Loopback;
using testsupport::RealServerParamTest;
using testsupport::ServerKind;

class RealListing : public RealServerParamTest, public EngineEnv {
 protected:
  void SetUp() override {
    RealServerParamTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    // LIST lines, as both servers write them; MLSD listings have tests of their own.
    ProgramSettings().bUseList = 1;
    std::filesystem::create_directories(dir_ / "Cache");
    TheListHelper().Clear(ListTable::Remote);
  }
  void TearDown() override {
    if (session_) ftp().Quit();
    TearDownEnv();
  }

  void Connect() {
    ASSERT_EQ(
        ftp().ConnectSequence(Loopback(server().port()), server().user(), server().password()), 0)
        << ftp().m_szLastError << "\n"
        << server().log();
  }

  // The remote table by name.
  std::map<std::string, FTP_ENTRY> ByName() const {
    std::map<std::string, FTP_ENTRY> rows;
    for (const auto& e : TheListHelper().Entries(ListTable::Remote)) rows[e.szName] = e;
    return rows;
  }
};

TEST_P(RealListing, StoresFilesFoldersAndLinks) {
  server().writeFile("t/a.txt", "hello");
  server().writeFile("t/read me.txt", "abc");
  server().writeFile("t/caf\xc3\xa9.tar.gz", std::string(1000, 'z'));
  server().writeFile("t/README", "1234567");
  server().makeDir("t/sub");
  std::filesystem::create_directory_symlink("sub", server().path("t/link"));
  Connect();
  ASSERT_EQ(ftp().ChangeDir("/t"), 2);

  ASSERT_EQ(PopulateRemote(ftp(), TheListHelper()), 6) << ftp().m_szLastError;
  auto rows = ByName();
  ASSERT_EQ(rows.count("a.txt"), 1u);
  EXPECT_EQ(rows["a.txt"].szSize, "5");
  EXPECT_EQ(rows["a.txt"].szType, ".TXT");
  EXPECT_EQ(rows["a.txt"].szPerms, "-rw-r--r--");
  EXPECT_EQ(rows["read me.txt"].szSize, "3");
  EXPECT_EQ(rows["caf\xc3\xa9.tar.gz"].szSize, "1000");
  EXPECT_EQ(rows["caf\xc3\xa9.tar.gz"].szType, ".TAR.GZ");
  EXPECT_EQ(rows["README"].szType, "");
  EXPECT_EQ(rows["README"].szTypeName, "Unknown");
  EXPECT_EQ(rows["sub"].szType, "Folder");
  EXPECT_EQ(rows["sub"].szSize, "");
  EXPECT_EQ(rows["sub"].szTypeName, "Folder");
  EXPECT_EQ(rows["sub"].szPerms.substr(0, 1), "d");
  // A link is shown as a folder; its name keeps the arrow and the target.
  ASSERT_EQ(rows.count("link -> sub"), 1u);
  EXPECT_EQ(rows["link -> sub"].szType, "Folder");
  for (const auto& [name, e] : rows) {
    EXPECT_FALSE(e.szDate.empty()) << name;
    EXPECT_FALSE(e.szOwner.empty()) << name;
    EXPECT_FALSE(e.szGroup.empty()) << name;
  }
}

// Names with leading, inner and trailing blanks, a name holding an arrow and a link with
// blanks on both sides come out exactly as the server holds them.
TEST_P(RealListing, NamesComeOutAsTheServerHoldsThem) {
  server().writeFile("n/ lead.txt", "1");
  server().writeFile("n/lead.txt", "22");
  server().writeFile("n/trail.txt ", "333");
  server().writeFile("n/two  spaces", "4444");
  server().writeFile("n/a -> b.txt", "55555");
  server().makeDir("n/my dir");
  std::filesystem::create_directory_symlink("my dir", server().path("n/my link"));
  Connect();
  ASSERT_EQ(ftp().ChangeDir("/n"), 2);

  ASSERT_EQ(PopulateRemote(ftp(), TheListHelper()), 7) << ftp().m_szLastError;
  auto rows = ByName();
  const std::map<std::string, std::string> sizes = {{" lead.txt", "1"},
                                                    {"lead.txt", "2"},
                                                    {"trail.txt ", "3"},
                                                    {"two  spaces", "4"},
                                                    {"a -> b.txt", "5"}};
  for (const auto& [name, size] : sizes) {
    ASSERT_EQ(rows.count(name), 1u) << "\"" << name << "\"";
    EXPECT_EQ(rows[name].szSize, size) << name;
    EXPECT_NE(rows[name].szType, "Folder") << name;
    EXPECT_EQ(rows[name].szLinkTarget, "") << name;
  }
  ASSERT_EQ(rows.count("my dir"), 1u);
  EXPECT_EQ(rows["my dir"].szType, "Folder");
  ASSERT_EQ(rows.count("my link -> my dir"), 1u);
  EXPECT_EQ(rows["my link -> my dir"].szLinkTarget, "my dir");
  EXPECT_EQ(rows["my link -> my dir"].szType, "Folder");
}

TEST_P(RealListing, OneEntryFolderKeepsItsSize) {
  server().writeFile("one/only.bin", std::string(4321, 'x'));
  Connect();
  ASSERT_EQ(ftp().ChangeDir("/one"), 2);
  ASSERT_EQ(ftp().ReadListing(), 1);
  EXPECT_EQ(TheListHelper().FieldCount(), 9);
  EXPECT_EQ(ByName()["only.bin"].szSize, "4321");
}

TEST_P(RealListing, ChangedFolderIsListedAgainWhenStale) {
  server().writeFile("s/first.txt", "1");
  Connect();
  ASSERT_EQ(ftp().ChangeDir("/s"), 2);
  ASSERT_EQ(ftp().ReadListing(), 1);
  server().writeFile("s/second.txt", "2");
  EXPECT_EQ(ftp().ReadListing(), 1);  // from the cache
  ftp().m_bListingStale = 1;
  EXPECT_EQ(ftp().ReadListing(), 2);
}

// Create Folder, Delete, Rename and an upload, then into a sub-folder and back Up: every
// folder shows what the server holds, also the ones that were only in the cache.
TEST_P(RealListing, ChangesShowAfterGoingAwayAndBack) {
  const std::string local = (dir_ / "up.txt").string();
  std::ofstream(local) << "up";
  Connect();
  // The tree is made through the server, so that it may change it (vsftpd writes only below
  // its upload folder, as its own user).
  const std::string w = RemoteChildPath(server().uploadDir(), "w");
  const std::string sub = RemoteChildPath(w, "sub");
  ASSERT_EQ(ftp().ChangeDir(server().uploadDir()), 2);
  ASSERT_EQ(ftp().MakeDir("w"), 2);
  ASSERT_EQ(ftp().ChangeDir(w), 2);
  for (const char* name : {"old.txt", "gone.txt"}) ASSERT_EQ(ftp().StoreFile(local, name), 1);
  for (const char* name : {"sub", "empty", "sub/deep"}) ASSERT_EQ(ftp().MakeDir(name), 2);
  ASSERT_EQ(ftp().ChangeDir(sub), 2);
  ASSERT_EQ(ftp().StoreFile(local, "inner.txt"), 1);

  auto names = [] {
    std::set<std::string> set;
    for (const auto& e : TheListHelper().Entries(ListTable::Remote)) set.insert(e.szName);
    return set;
  };
  auto into = [&](const std::string& dir) {
    ASSERT_EQ(ftp().ChangeDir(dir), 2) << dir;
    ftp().ReadListing();
  };

  into(sub);
  into(w);
  ASSERT_EQ(names(), (std::set<std::string>{"old.txt", "gone.txt", "sub", "empty"}));

  ASSERT_EQ(ftp().MakeDir("made"), 2);
  ASSERT_EQ(ftp().DeleteRemoteFile("gone.txt"), 2);
  ASSERT_EQ(ftp().RenameRemote("old.txt", "new.txt"), 1);
  ASSERT_EQ(ftp().RemoveDir("empty"), 2);
  into(sub);
  EXPECT_EQ(names(), (std::set<std::string>{"inner.txt", "deep"}));
  into(w);
  EXPECT_EQ(names(), (std::set<std::string>{"new.txt", "sub", "made"}));
  into(sub);
  ASSERT_EQ(ftp().RenameRemote("deep", "deeper"), 1);
  ASSERT_EQ(ftp().StoreFile(local, "up.txt"), 1);
  ASSERT_EQ(ftp().ParentDir(), 2);
  ftp().ReadListing();
  EXPECT_EQ(names(), (std::set<std::string>{"new.txt", "sub", "made"}));
  into(sub);
  EXPECT_EQ(names(), (std::set<std::string>{"inner.txt", "deeper", "up.txt"}));

  // A renamed folder takes the listings below it along; a new folder of an old name is empty.
  into(RemoteChildPath(sub, "deeper"));
  ASSERT_EQ(ftp().StoreFile(local, "later.txt"), 1);
  ftp().ReadListing();
  EXPECT_EQ(names(), (std::set<std::string>{"later.txt"}));
  ASSERT_EQ(ftp().ParentDir(), 2);
  ASSERT_EQ(ftp().RenameRemote("deeper", "deep"), 1);
  ASSERT_EQ(ftp().MakeDir("deeper"), 2);
  into(RemoteChildPath(sub, "deeper"));
  EXPECT_EQ(names(), (std::set<std::string>{}));
  into(RemoteChildPath(sub, "deep"));
  EXPECT_EQ(names(), (std::set<std::string>{"later.txt"}));

  // A rename that moves a file into another folder changes that folder too.
  ASSERT_EQ(ftp().ParentDir(), 2);
  ASSERT_EQ(ftp().RenameRemote("inner.txt", "deep/inner.txt"), 1);
  into(RemoteChildPath(sub, "deep"));
  EXPECT_EQ(names(), (std::set<std::string>{"later.txt", "inner.txt"}));
}

// New permissions are listed after going away and back (pyftpdlib lets the user change them).
class RealListingChmod : public testsupport::RealServerTest, public EngineEnv {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
    std::filesystem::create_directories(dir_ / "Cache");
  }
  void TearDown() override {
    if (session_) ftp().Quit();
    TearDownEnv();
  }
};

TEST_F(RealListingChmod, NewPermissionsShowAfterGoingAwayAndBack) {
  server().writeFile("p/mode.txt", "1");
  server().makeDir("p/sub");
  ASSERT_EQ(ftp().ConnectSequence(Loopback(server().port()), server().user(), server().password()),
            0);
  auto perms = [&] {
    for (const auto& e : TheListHelper().Entries(ListTable::Remote))
      if (e.szName == "mode.txt") return e.szPerms;
    return std::string("<none>");
  };
  ASSERT_EQ(ftp().ChangeDir("/p"), 2);
  ftp().ReadListing();
  ASSERT_EQ(perms(), "-rw-r--r--");
  ASSERT_EQ(ftp().ChangeMode("600", "mode.txt"), 2);
  ASSERT_EQ(ftp().ChangeDir("sub"), 2);
  ftp().ReadListing();
  ASSERT_EQ(ftp().ParentDir(), 2);
  ftp().ReadListing();
  EXPECT_EQ(perms(), "-rw-------");
}

INSTANTIATE_TEST_SUITE_P(Servers, RealListing, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

constexpr long long kJan31 = 1706702400;  // 2024-01-31 12:00:00 UTC

void SetTime(const std::filesystem::path& path, long long seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

long long TimeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

// What the servers offer: pyftpdlib lists with MLSD (and names in UTF-8), vsftpd only with
// LIST; the same files make the same entries either way, the cache gives them back, and
// downloads take the server's time.
class ServerOffers : public RealListing {
 protected:
  void SetUp() override {
    RealListing::SetUp();
    ProgramSettings().bUseList = 0;
  }
  bool Mlsd() const { return GetParam() == ServerKind::Pyftpdlib; }
  testsupport::ScopedUtcTime utc_;
};

// Names that a LIST parse could get wrong: blanks at the start and inside, semicolons, an
// equals sign, UTF-8; a file and a folder of the same age; an empty folder.
const std::map<std::string, std::string> kFiles = {
    {"plain.txt", "hello"},
    {"read me.txt", "12"},
    {" lead.txt", "1"},
    {"semi;colon=x.txt", "123"},
    {"caf\xc3\xa9 \xe2\x82\xac.txt", "1234"},
};

TEST_P(ServerOffers, SameFilesMakeTheSameEntriesWithMlsdOrList) {
  for (const auto& [name, bytes] : kFiles) server().writeFile("t/" + name, bytes);
  server().makeDir("t/folder");
  server().makeDir("t/empty");
  for (const auto& [name, bytes] : kFiles) SetTime(server().path("t/" + name), kJan31);
  SetTime(server().path("t/folder"), kJan31);
  SetTime(server().path("t/empty"), kJan31);
  Connect();

  const SERVER_FEATURES& f = ftp().Features();
  EXPECT_TRUE(f.bAnswered);
  EXPECT_EQ(f.bMlsd, Mlsd());
  EXPECT_EQ(f.bUtf8, Mlsd());
  EXPECT_TRUE(f.bSize);
  EXPECT_TRUE(f.bMdtm);
  EXPECT_TRUE(f.bRestStream);
  EXPECT_TRUE(f.bEpsv);

  ASSERT_EQ(ftp().ChangeDir("/t"), 2);
  ASSERT_EQ(PopulateRemote(ftp(), TheListHelper()), 7) << ftp().m_szLastError;
  EXPECT_EQ(IsMlsdCacheFile(ListingCachePath(ftp(), "/t")), Mlsd());
  const auto rows = ByName();
  for (const auto& [name, bytes] : kFiles) {
    SCOPED_TRACE("\"" + name + "\"");
    ASSERT_EQ(rows.count(name), 1u);
    const FTP_ENTRY& e = rows.at(name);
    EXPECT_EQ(e.szSize, std::to_string(bytes.size()));
    EXPECT_EQ(e.szType, ".TXT");
    EXPECT_EQ(e.szDate, "Jan 31  2024");
    EXPECT_EQ(e.szPerms, "-rw-r--r--");
    EXPECT_FALSE(e.szOwner.empty());
    EXPECT_FALSE(e.szGroup.empty());
  }
  for (const char* name : {"folder", "empty"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(rows.count(name), 1u);
    EXPECT_EQ(rows.at(name).szType, "Folder");
    EXPECT_EQ(rows.at(name).szDate, "Jan 31  2024");
    EXPECT_EQ(rows.at(name).szPerms, "drwxr-xr-x");
  }

  // Back from the cache: the same entries, though the server's folder has changed since.
  const auto before = TheListHelper().Entries(ListTable::Remote);
  server().writeFile("t/new.txt", "n");
  ASSERT_EQ(PopulateRemote(ftp(), TheListHelper()), 7);
  EXPECT_EQ(TheListHelper().Entries(ListTable::Remote), before);

  // An empty folder is an empty list, not a failure.
  ASSERT_EQ(ftp().ChangeDir("/t/empty"), 2);
  EXPECT_EQ(ftp().ReadListing(), 0);
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(IsMlsdCacheFile(ListingCachePath(ftp(), "/t/empty")), Mlsd());
}

TEST_P(ServerOffers, DownloadsTakeTheServersTimeUnlessTheBoxIsOff) {
  const std::string name = "caf\xc3\xa9 \xe2\x82\xac.txt";
  server().writeFile("d/" + name, "bytes stay bytes");
  SetTime(server().path("d/" + name), kJan31);
  Connect();
  ASSERT_EQ(ftp().ChangeDir("/d"), 2);
  ASSERT_EQ(ftp().ReadListing(), 1);

  const std::filesystem::path kept = dir_ / "kept.txt";
  ASSERT_EQ(ftp().RetrieveFile(name, kept.string()), 2) << ftp().m_szReply;
  EXPECT_EQ(enginetest::ReadBytes(kept), "bytes stay bytes");
  EXPECT_EQ(TimeOf(kept), kJan31);

  ProgramSettings().bKeepTimes = 0;
  const long long now = static_cast<long long>(std::time(nullptr));
  const std::filesystem::path fresh = dir_ / "fresh.txt";
  ASSERT_EQ(ftp().RetrieveFile(name, fresh.string()), 2) << ftp().m_szReply;
  EXPECT_EQ(enginetest::ReadBytes(fresh), "bytes stay bytes");
  EXPECT_GE(TimeOf(fresh), now);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerOffers, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

}  // namespace
