// Hostile names in listings, through the listing and every path that turns a remote name into
// a local file: the retrieve into the temporary folder and the folder download. Names stay
// byte for byte; no file lands outside its folder; no command carries a line break.
#include <algorithm>

#include "ftp/ftp_session.h"
#include "listing/list_helper.h"
#include "platform/files.h"
#include "tests/faults/faults_fixture.h"
#include "tests/ftp/local_files.h"

namespace {

using faults::EntriesBelow;
using faults::FaultTest;
using faults::NoLineBreakInsideCommands;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;
namespace fs = std::filesystem;

struct NameCase {
  const char* label;
  char kind;         // first letter of the listing line: '-', 'd' or 'l'
  std::string name;  // as the server lists it
  bool stored;       // the listing keeps an entry for it
  std::string kept;  // the entry's name when it differs from `name`
  const std::string& Kept() const { return kept.empty() ? name : kept; }
};

std::string ListingLine(char kind, const std::string& name) {
  const char* perms = kind == 'd' ? "drwxr-xr-x" : kind == 'l' ? "lrwxrwxrwx" : "-rw-r--r--";
  return std::string(perms) + "   1 ftp      ftp             4 Jan 18 14:22 " + name + "\r\n";
}

const std::vector<NameCase>& Cases() {
  static const std::vector<NameCase> cases = {
      {"ParentPath", '-', "../x", true, ""},
      {"AbsolutePath", '-', "/abs", true, ""},
      {"Backslash", '-', "a\\b", true, ""},
      {"DriveLetter", '-', "C:x", true, ""},
      {"DotFolder", 'd', ".", false, ""},
      {"DotDotFolder", 'd', "..", false, ""},
      {"ParentFolder", 'd', "../up", true, ""},
      {"CarriageReturn", '-', "a\rb", true, ""},
      {"Nul", '-', std::string("a\0b", 3), true, ""},
      {"Long300", '-', std::string(300, 'n'), true, ""},
      {"Line5000", '-', std::string(5000 - 55, 'w'), true, ""},
      {"InvalidUtf8", '-', "\xff\xfe\xc3(.bin", true, ""},
      {"Dash", '-', "-rf", true, ""},
      {"Shell", '-', "$(touch x);`id`|&<>*?'\".txt", true, ""},
      // Folder names lose a trailing slash (servers that mark folders so); a link keeps its
      // arrow and target in its name, so here the target's slash goes.
      {"LinkToRoot", 'l', "root -> /", true, "root -> "},
      {"LinkToEtc", 'l', "etc -> /etc", true, ""},
      {"LinkUp", 'l', "up -> ..", true, ""},
  };
  return cases;
}

class HostileNames : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    TheListHelper().Clear(ListTable::Remote);
    server_.setDefault("RETR", Reply::retrieve("data"));
    server_.setDefault("CDUP", Reply::line("250 OK"));
    Login(server_);
    temp_ = plat::PrivateTempDir();
    ASSERT_FALSE(temp_.empty());
    before_ = EntriesBelow(dir_);
  }
  void TearDown() override {
    TheListHelper().Clear(ListTable::Remote);
    FaultTest::TearDown();
  }

  // What appeared in the test folder outside `inside` (relative to the test folder) and the
  // listing cache.
  std::vector<std::string> NewEntriesOutside(const fs::path& inside) {
    std::string prefix = fs::path(inside).lexically_relative(dir_).string();
    while (prefix.size() > 1 && (prefix.back() == '/' || prefix.back() == '.')) prefix.pop_back();
    std::vector<std::string> out;
    for (const std::string& e : EntriesBelow(dir_)) {
      if (before_.count(e) || e.rfind("Cache", 0) == 0) continue;
      if (e == prefix || e.rfind(prefix + "/", 0) == 0) continue;
      // The folders that lead to the temporary folder.
      if (prefix.rfind(e + "/", 0) == 0) continue;
      out.push_back(e);
    }
    return out;
  }

  std::vector<std::string> Retrieved() const {
    std::vector<std::string> out;
    for (const std::string& l : server_.lines())
      if (l.rfind("RETR ", 0) == 0) out.push_back(l.substr(5));
    return out;
  }

  ScriptedFtpServer server_;
  std::string temp_;
  std::set<std::string> before_;
};

class HostileName : public HostileNames, public ::testing::WithParamInterface<NameCase> {};

TEST_P(HostileName, ListingKeepsItByteForByteAndRetrieveStaysInTheTemporaryFolder) {
  const NameCase& c = GetParam();
  server_.setDefault("LIST", Reply::retrieve("total 1\r\n" + ListingLine(c.kind, c.name)));
  ftp().m_bListingStale = 1;
  const int count = ftp().ReadListing();
  const auto& entries = TheListHelper().Entries(ListTable::Remote);
  ASSERT_EQ(count, c.stored ? 1 : 0);
  ASSERT_EQ(entries.size(), c.stored ? 1u : 0u);
  if (!c.stored) return;
  EXPECT_EQ(entries[0].szName, c.Kept());
  EXPECT_EQ(entries[0].szType == "Folder", c.kind != '-');

  // Viewing the file downloads it into the private temporary folder, under its own name or
  // not at all.
  const int r = ftp().RetrieveFile(entries[0].szName);
  const auto retrieved = Retrieved();
  if (r == 2) {
    EXPECT_EQ(retrieved, std::vector<std::string>{c.Kept()});
    EXPECT_EQ(enginetest::ReadBytes(fs::path(temp_) / c.Kept()), "data");
  } else {
    EXPECT_TRUE(retrieved.empty() || retrieved == std::vector<std::string>{c.Kept()});
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::path(temp_) / c.Kept(), ec));
    // The user is told why.
    const std::string why = host_.LastStatus(0);
    EXPECT_TRUE(why.rfind("Unable To", 0) == 0 || why.rfind("Name Contains", 0) == 0) << why;
  }
  EXPECT_EQ(NewEntriesOutside(temp_), std::vector<std::string>{});
  EXPECT_EQ(enginetest::TempFilesIn(temp_), 0);
  EXPECT_TRUE(NoLineBreakInsideCommands(server_.raw()));
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

INSTANTIATE_TEST_SUITE_P(Names, HostileName, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A name with a line feed splits its listing line: neither half may turn into a command with
// a line break or a file outside the folder.
TEST_F(HostileNames, LineFeedInANameSplitsTheLineHarmlessly) {
  server_.setDefault("LIST",
                     Reply::retrieve(ListingLine('-', "a\n-rw-r--r--   1 u g 4 Jan 18 14:22 ../b") +
                                     ListingLine('-', "c\nDELE x")));
  ftp().m_bListingStale = 1;
  ftp().ReadListing();
  for (const FTP_ENTRY& e : TheListHelper().Entries(ListTable::Remote)) {
    EXPECT_EQ(e.szName.find('\n'), std::string::npos);
    ftp().RetrieveFile(e.szName);
  }
  EXPECT_EQ(NewEntriesOutside(temp_), std::vector<std::string>{});
  EXPECT_TRUE(NoLineBreakInsideCommands(server_.raw()));
  for (const std::string& l : server_.lines()) EXPECT_NE(l, "DELE x");
}

// The folder download of a folder that lists every hostile name, as files and as folders:
// everything it writes is below the download's own folder, under the names as listed.
TEST_F(HostileNames, FolderDownloadWritesOnlyBelowItsFolder) {
  std::string listing = "total 99\r\n";
  for (const NameCase& c : Cases()) {
    listing += ListingLine(c.kind, c.name);
    if (c.kind == '-') listing += ListingLine('d', c.name);
  }
  listing += ListingLine('-', "fine.txt");
  // Every folder, whatever its name, lists the same; a sub-folder is one level deeper.
  server_.setDefault("LIST", Reply::retrieve(listing));
  // Deep trees end at the depth bound (tested elsewhere); keep this one to one level.
  server_.setDefault("CWD", Reply::line("550 No"));
  server_.expectLine("CWD top", Reply::line("250 OK"));
  // Not whole: the hostile names and the folders that cannot be entered were left out.
  EXPECT_EQ(ftp().DownloadFolder("top"), 5);
  const fs::path top = fs::path(temp_) / "top";
  EXPECT_EQ(NewEntriesOutside(top), std::vector<std::string>{});
  EXPECT_EQ(enginetest::ReadBytes(top / "fine.txt"), "data");
  // Names that cannot be local files are skipped, and said so.
  EXPECT_TRUE(host_.HasStatus(0, "Unable To Create A Local File Named ../x"));
  EXPECT_TRUE(host_.HasStatus(0, "Unable To Create A Local File Named /abs"));
  // Each file written is named exactly as a listed name; a link as its own name, without the
  // arrow and target its line shows (never "RETR etc -> /etc").
  for (const auto& e : fs::directory_iterator(top)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "fine.txt" ||
                std::any_of(Cases().begin(), Cases().end(),
                            [&](const NameCase& c) {
                              return c.Kept() == name ||
                                     (c.kind == 'l' &&
                                      c.name.substr(0, c.name.find(" -> ")) == name);
                            }))
        << ::testing::PrintToString(name);
  }
  EXPECT_EQ(enginetest::ReadBytes(top / "etc"), "data");
  for (const std::string& l : server_.lines())
    if (l.rfind("RETR ", 0) == 0) {
      EXPECT_EQ(l.find("->"), std::string::npos) << l;
    }
  EXPECT_EQ(enginetest::TempFilesIn(top), 0);
  EXPECT_TRUE(NoLineBreakInsideCommands(server_.raw()));
  EXPECT_EQ(ftp().m_nBusy, 0);
  EXPECT_LT(Elapsed(), 20);
}

}  // namespace

namespace {

// A NUL inside a listed name would cut a command short at it: "DELE a\0b" would delete "a".
// No command goes out for such a name, in any operation.
TEST_F(HostileNames, NameWithNulNeverGoesOutCutShort) {
  const std::string name("a\0b", 3);
  enginetest::WriteBytes(dir_ / "up", "payload");
  const std::size_t before = server_.lines().size();
  EXPECT_EQ(ftp().DeleteRemoteFile(name), 0);
  EXPECT_EQ(ftp().RemoveDir(name), 0);
  EXPECT_EQ(ftp().MakeDir(name), 0);
  EXPECT_EQ(ftp().ChangeDir(name), 5);  // refused here: the connection is fine
  EXPECT_EQ(ftp().RenameRemote(name, "b"), 0);
  EXPECT_EQ(ftp().RenameRemote("b", name), 0);
  EXPECT_EQ(ftp().ChangeMode("644", name), 0);
  EXPECT_EQ(ftp().RetrieveFile(name, Path("local")), 0);
  EXPECT_EQ(ftp().StoreFile(Path("up"), name), 0);
  const auto lines = server_.lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
            std::vector<std::string>{});
  EXPECT_TRUE(host_.HasStatus(0, "Command not sent: the name contains a NUL byte"));
  EXPECT_TRUE(host_.HasStatus(0, "Name Contains A NUL Byte"));
  EXPECT_FALSE(fs::exists(Path("local")));
  EXPECT_EQ(ftp().Command(ftp().m_sockCtrl, "NOOP"), 2);
}

}  // namespace
