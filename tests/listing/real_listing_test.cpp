// Listings fetched from real servers (pyftpdlib, vsftpd) through the cache and the store rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "listing/list_helper.h"
#include "tests/ftp/engine_fixture.h"
#include "tests/support/real_servers.h"

namespace {

using enginetest::EngineEnv;
using enginetest::Loopback;
using testsupport::RealServerParamTest;

class RealListing : public RealServerParamTest, public EngineEnv {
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

  ASSERT_EQ(TheListHelper().PopulateRemote(ftp()), 6) << ftp().m_szLastError;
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

  ASSERT_EQ(TheListHelper().PopulateRemote(ftp()), 7) << ftp().m_szLastError;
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

INSTANTIATE_TEST_SUITE_P(Servers, RealListing, testsupport::AllServerKinds(),
                         testsupport::ServerKindName);

}  // namespace
