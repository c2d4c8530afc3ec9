// What real servers offer: pyftpdlib lists with MLSD (and names in UTF-8), vsftpd only with
// LIST; the same files make the same entries either way, the cache gives them back, and
// downloads take the server's time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>

#include "listing/list_helper.h"
#include "listing/listing_cache.h"
#include "listing/mlsd.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/ftp/local_files.h"
#include "tests/support/real_servers.h"

namespace {

using enginetest::EngineEnv;
using enginetest::Loopback;
using testsupport::RealServerParamTest;
using testsupport::ServerKind;

constexpr long long kJan31 = 1706702400;  // 2024-01-31 12:00:00 UTC

// The server lists its times in UTC; with local time UTC the texts compare one for one.
class UtcTime {
 public:
  UtcTime() {
    if (const char* tz = getenv("TZ")) saved_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcTime() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  UtcTime(const UtcTime&) = delete;
  UtcTime& operator=(const UtcTime&) = delete;

 private:
  std::optional<std::string> saved_;
};

void SetTime(const std::filesystem::path& path, long long seconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

long long TimeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

class ServerOffers : public RealServerParamTest, public EngineEnv {
 protected:
  void SetUp() override {
    RealServerParamTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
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
  std::map<std::string, FTP_ENTRY> ByName() const {
    std::map<std::string, FTP_ENTRY> rows;
    for (const auto& e : TheListHelper().Entries(ListTable::Remote)) rows[e.szName] = e;
    return rows;
  }
  bool Mlsd() const { return GetParam() == ServerKind::Pyftpdlib; }
  UtcTime utc_;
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
  ASSERT_EQ(TheListHelper().PopulateRemote(ftp()), 7) << ftp().m_szLastError;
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
  ASSERT_EQ(TheListHelper().PopulateRemote(ftp()), 7);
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
