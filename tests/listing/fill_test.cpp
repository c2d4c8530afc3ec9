// Filling the remote table: type cache, images, listing files, appended items.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "listing/list_helper.h"
#include "listing/listing_cache.h"

namespace {

// Records every lookup; ".bad" has no icon.
class CountingIcons : public ITypeIcons {
 public:
  void ClearImages() override {
    images = 0;
    ++clears;
  }
  int ImageCount() const override { return images; }
  // Counts the lookup, then rewrites the type in place to upper case, so a caller passing ".txt"
  // gets ".TXT" back; "Folder" is left as it is. The image number is the count before the
  // increment, so successive images are 0, 1, 2, and the tests can predict each row's image from
  // the order of the lookups.
  int AddTypeImage(std::string& type, std::string& description) override {
    // Counted before the type is rewritten, so the keys keep the spelling the helper passed in:
    // ".txt", not ".TXT".
    ++lookups[type];
    if (type != "Folder") {
      // The cast to unsigned char is needed because toupper is undefined for a negative char,
      // which a byte above 127 can be.
      for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    description = type == "Folder" ? "Folder" : "desc of " + type;
    // The type is upper case by now, hence ".BAD". The description is already set, so a caller can
    // show it even without an icon, and no image number is used up.
    if (type == ".BAD") return -1;
    return images++;
  }
  // Program icons draw from the same counter as type icons, so the two kinds interleave in one
  // number sequence.
  int AddProgramImage(int id) override {
    ++programIcons[id];
    return images++;
  }
  int AddIconRefImage(const std::string&) override { return images++; }

  std::map<std::string, int> lookups;
  std::map<int, int> programIcons;
  int images = 0;
  int clears = 0;
};

struct ResetCounter : IListObserver {
  // Resets must not nest: a second begin before the matching end fails here, inside whichever test
  // caused it.
  void BeginReset(ListTable t) override {
    ++begins;
    EXPECT_EQ(open, 0);
    ++open;
    last = t;
  }
  void EndReset(ListTable) override {
    ++ends;
    --open;
  }
  void BeginAppend(ListTable, int row) override { appendedRow = row; }
  // An appendedRow of -1 means that no append was announced yet; row numbers start at 0.
  int begins = 0, ends = 0, open = 0, appendedRow = -1;
  ListTable last = ListTable::Profiles;
};

class Fill : public ::testing::Test {
 protected:
  void SetUp() override {
    helper.SetTypeIcons(&icons);
    helper.SetObserver(&observer);
  }

  // Replaces the remote rows. A trailing slash marks a folder and stays in the name; other names
  // take their extension as type, which may be empty. Names must not be empty, since back() is
  // called on each.
  void SetNames(const std::vector<std::string>& names) {
    std::vector<FTP_ENTRY> entries;
    for (const auto& n : names) {
      FTP_ENTRY e;
      e.szName = n;
      e.szType = n.back() == '/' ? "Folder" : CListHelper::GetExtension(n);
      entries.push_back(e);
    }
    helper.SetRows(ListTable::Remote, std::move(entries));
  }

  CListHelper helper;
  CountingIcons icons;
  ResetCounter observer;
};

TEST_F(Fill, LooksUpEachDistinctTypeOnce) {
  std::vector<std::string> names;
  // Rows 0 to 39 are folders and rows 40 to 43 the files, so .txt sits at 40, 41 and 43 with .gif
  // between them at 42.
  for (int i = 0; i < 40; ++i) names.push_back("dir" + std::to_string(i) + "/");
  names.insert(names.end(), {"a.txt", "b.txt", "c.gif", "d.txt"});
  SetNames(names);
  // Drops whatever SetRows reported, so the counts below belong to the fill alone. Assigning in
  // place keeps the address that the helper was given in SetUp.
  observer = {};

  ASSERT_EQ(helper.FillRemoteTypes(), 44);

  EXPECT_EQ(icons.lookups, (std::map<std::string, int>{{"Folder", 1}, {".txt", 1}, {".gif", 1}}));
  // Images follow first appearance: Folder is 0, .txt is 1 and .gif is 2, however many rows share
  // them.
  EXPECT_EQ(icons.images, 3);
  EXPECT_EQ(icons.clears, 1);
  EXPECT_EQ(observer.begins, 1);
  EXPECT_EQ(observer.ends, 1);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(helper.RowImage(ListTable::Remote, i), 0);
    EXPECT_EQ(helper.Row(ListTable::Remote, i).szTypeName, "Folder");
  }
  const int txt = helper.RowImage(ListTable::Remote, 40);
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 41), txt);
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 43), txt);
  EXPECT_NE(helper.RowImage(ListTable::Remote, 42), txt);
  // Every .txt entry takes the looked-up type text and description, cached or not.
  for (int row : {40, 41, 43}) {
    EXPECT_EQ(helper.Row(ListTable::Remote, row).szType, ".TXT");
    EXPECT_EQ(helper.Row(ListTable::Remote, row).szTypeName, "desc of .TXT");
  }
  // The cache is keyed by the type as listed, not by the upper-case text the lookup hands back, so
  // the next entry listed as ".txt" finds it.
  EXPECT_EQ(helper.FindCachedType(".txt"), txt);
  EXPECT_EQ(helper.FindCachedType(".TXT"), -1);  // exact comparison with the listed type
  EXPECT_EQ(helper.FindCachedType("Folder"), 0);
}

TEST_F(Fill, NamesWithoutExtensionShareTheUnknownIcon) {
  // A name whose only dot is its first character counts as having no extension, so .profile gets
  // the same empty type as README.
  SetNames({"README", ".profile", "Makefile"});
  helper.FillRemoteTypes();
  EXPECT_TRUE(icons.lookups.empty());
  // The unknown icon is fetched once and then reused: three rows, one request, all on image 0.
  EXPECT_EQ(icons.programIcons, (std::map<int, int>{{IDI_UNKNOWN_TYPE, 1}}));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(helper.RowImage(ListTable::Remote, row), 0);
    EXPECT_EQ(helper.Row(ListTable::Remote, row).szType, "");
    EXPECT_EQ(helper.Row(ListTable::Remote, row).szTypeName, "Unknown");
  }
}

TEST_F(Fill, TypeWithoutIconFallsBackEveryTime) {
  SetNames({"a.bad", "b.bad", "c.txt"});
  helper.FillRemoteTypes();
  // A failed lookup is not cached, so the second .bad row asks again. Each of the two also fetches
  // its own unknown icon, numbers 0 and 1, which leaves 2 for .txt.
  EXPECT_EQ(icons.lookups[".bad"], 2);
  EXPECT_EQ(icons.programIcons[IDI_UNKNOWN_TYPE], 2);
  EXPECT_EQ(helper.FindCachedType(".bad"), -1);
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 0), 0);
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 1), 1);
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 2), 2);
  // The description from the failed lookup is kept; only the image falls back.
  EXPECT_EQ(helper.Row(ListTable::Remote, 0).szTypeName, "desc of .BAD");
}

TEST_F(Fill, KeepsThousandsOfDistinctTypes) {
  std::vector<std::string> names;
  // Gives the types .0 to .2999, each seen once, so row and image numbers run in step and a limit
  // on the cache size would show up as a wrong count or image.
  for (int i = 0; i < 3000; ++i) names.push_back("f." + std::to_string(i));
  SetNames(names);
  helper.FillRemoteTypes();
  EXPECT_EQ(icons.images, 3000);
  EXPECT_EQ(helper.TypeCache().size(), 3000u);
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 2999), 2999);
}

TEST_F(Fill, RefillStartsAFreshCache) {
  SetNames({"a.txt"});
  helper.FillRemoteTypes();
  SetNames({"b.gif", "c.txt"});
  helper.FillRemoteTypes();
  // The fake's lookup counts survive ClearImages, so 2 proves that the second fill asked anew. An
  // entry kept from the first fill would hold image 0, which now belongs to .gif.
  EXPECT_EQ(icons.lookups[".txt"], 2);
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 0), 0);
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 1), 1);
  EXPECT_EQ(helper.FindCachedType(".gif"), 0);
}

TEST_F(Fill, AddListItemAppendsWithTheLookedUpType) {
  SetNames({"a.txt"});
  helper.FillRemoteTypes();
  // The return value is the index of the new row, not the row count: one row existed, so the new
  // one is 1.
  EXPECT_EQ(helper.AddListItem("new.txt"), 1);
  EXPECT_EQ(observer.appendedRow, 1);
  EXPECT_EQ(icons.lookups[".txt"], 1);  // reuses the fill's image
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 1), helper.RowImage(ListTable::Remote, 0));

  // The explicit type is needed because the name has no extension. Without it the row would end up
  // as "Unknown", as "notes" does below.
  EXPECT_EQ(helper.AddListItem("New Folder", std::string("Folder")), 2);
  const FTP_ENTRY& folder = helper.Row(ListTable::Remote, 2);
  EXPECT_EQ(folder.szName, "New Folder");
  EXPECT_EQ(folder.szType, "Folder");
  EXPECT_EQ(folder.szTypeName, "Folder");
  EXPECT_EQ(helper.AddListItem("notes"), 3);
  EXPECT_EQ(helper.Row(ListTable::Remote, 3).szTypeName, "Unknown");
  EXPECT_EQ(helper.RowCount(ListTable::Remote), 4);
}

// The type is an in-out argument here too, so it has to be set again before each call. An
// unrecognized type still gets an image: the count reaches 3 with .txt included.
TEST(CoreIcons, GiveTheFixedRows) {
  CoreTypeIcons icons;
  std::string type = ".exe", description;
  EXPECT_EQ(icons.AddTypeImage(type, description), 0);
  EXPECT_EQ(type, ".EXE");
  EXPECT_EQ(description, "Application");
  type = "Folder";
  icons.AddTypeImage(type, description);
  EXPECT_EQ(description, "Folder");
  type = ".txt";
  icons.AddTypeImage(type, description);
  EXPECT_EQ(description, "Unknown");
  EXPECT_EQ(icons.ImageCount(), 3);
  EXPECT_EQ(icons.AddIconRefImage(",3"), -1);
}

// ---- Listing files ------------------------------------------------------------------------

class ListingFile : public ::testing::Test {
 protected:
  // The process id and the test name keep tests that run at the same time out of each other's
  // folder. Only the folder is made; the listing itself exists once a test calls Write.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("ferrow_listing_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    path = (dir / "listing.ftp").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Binary mode keeps line ends and NUL bytes exactly as given. The temporary stream closes at the
  // end of the statement, so the bytes are in the file before the helper opens it.
  void Write(const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  std::filesystem::path dir;
  std::string path;
  CListHelper helper;
};

// Eight lines, of which four make rows: the total line, the two dot folders and the character
// device are dropped.
const char kUnixListing[] =
    "total 24\r\n"
    "drwxr-xr-x   4 ftp      ftp          4096 Jan 18 14:22 .\r\n"
    "drwxr-xr-x   4 ftp      ftp          4096 Jan 18 14:22 ..\r\n"
    "-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 read me.txt\r\n"
    "drwxr-xr-x   2 ftp      ftp          4096 Mar  3  2019 pub/\r\n"
    "lrwxrwxrwx   1 root     root            7 Jan 18 14:22 bin -> usr/bin\r\n"
    "crw-rw-rw-   1 root     root       1,   3 Jan 18 14:22 null\r\n"
    "-rw-r--r--   1 ftp      ftp           777 Jan 18 14:22 b.txt\r\n";

TEST_F(ListingFile, UnixListingStoresFoldersFilesAndLinks) {
  Write(kUnixListing);
  // The count covers every line, dropped ones included. The nine fields are rights, links, owner,
  // group, size, month, day, time and name.
  EXPECT_EQ(helper.CountListingFields(path), 8);
  EXPECT_EQ(helper.FieldCount(), 9);
  ASSERT_EQ(helper.ReadListingFile(path, SYS_UNIX), 4);
  const auto& rows = helper.Entries(ListTable::Remote);
  EXPECT_EQ(rows[0].szName, "read me.txt");
  EXPECT_EQ(rows[0].szGroup, "ftp");
  EXPECT_EQ(rows[0].szSize, "1234");
  // The slash the server put after the folder name is removed.
  EXPECT_EQ(rows[1].szName, "pub");
  EXPECT_EQ(rows[1].szType, "Folder");
  // A link keeps its arrow and target in the name and is stored as a folder.
  EXPECT_EQ(rows[2].szName, "bin -> usr/bin");
  EXPECT_EQ(rows[2].szType, "Folder");
  EXPECT_EQ(rows[3].szName, "b.txt");
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 0), -1);  // images come with the fill
}

TEST_F(ListingFile, ListingWithoutTotalOrGroup) {
  // A server without a group column and without a "total" line.
  Write(
      "-rw-r--r--   1 ftp          1234 Jan 18 14:22 read me.txt\n"
      "drwxr-xr-x   2 ftp          4096 Jan 18 14:22 pub\n");
  EXPECT_EQ(helper.CountListingFields(path), 2);
  // One field fewer than with a group column; the size must then be taken from the fourth field,
  // not the fifth.
  EXPECT_EQ(helper.FieldCount(), 8);
  ASSERT_EQ(helper.ReadListingFile(path, SYS_UNIX), 2);
  EXPECT_EQ(helper.Entries(ListTable::Remote)[0].szSize, "1234");
  EXPECT_EQ(helper.Entries(ListTable::Remote)[0].szGroup, "");
}

// A link or a spaced name on the second line of a listing without a group column once decided
// the layout of every line.
TEST_F(ListingFile, EveryLineKeepsItsOwnLayout) {
  // Counting words cannot tell these layouts apart. Seven fields come before the name, so "a
  // folder" makes nine words, as many as a one-word name with a group column, and the link line
  // makes twelve.
  Write(
      "total 3\r\n"
      "lrwxrwxrwx   1 ftp            12 Jan 18 14:22 my link -> /srv/my dir\r\n"
      "-rw-r--r--   1 ftp          1234 Jan 18 14:22 plain.txt\r\n"
      "drwxr-xr-x   2 ftp          4096 Mar  3  2019 a folder\r\n");
  ASSERT_EQ(helper.CountListingFields(path), 4);
  ASSERT_EQ(helper.ReadListingFile(path, SYS_UNIX), 3);
  const auto& rows = helper.Entries(ListTable::Remote);
  EXPECT_EQ(rows[0].szName, "my link -> /srv/my dir");
  EXPECT_EQ(rows[0].szLinkTarget, "/srv/my dir");
  EXPECT_EQ(rows[1].szName, "plain.txt");
  EXPECT_EQ(rows[1].szSize, "1234");
  // Still lower case, because no fill has run to replace the type with the looked-up text.
  EXPECT_EQ(rows[1].szType, ".txt");
  EXPECT_EQ(rows[2].szName, "a folder");
  // The date is kept as the server's text, with its double blanks, and not rebuilt from its parts.
  EXPECT_EQ(rows[2].szDate, "Mar  3  2019");
}

TEST_F(ListingFile, OneEntryListingTakesItsFieldCountFromThatLine) {
  // Owner and group are plain numbers here, so the size 5 has to be found by position and not as
  // the first number after the link count.
  Write("-rw-r--r--    1 0        0               5 Dec 22 05:00 only.txt\n");
  EXPECT_EQ(helper.CountListingFields(path), 1);
  EXPECT_EQ(helper.FieldCount(), 9);
  ASSERT_EQ(helper.ReadListingFile(path, SYS_UNIX), 1);
  EXPECT_EQ(helper.Entries(ListTable::Remote)[0].szName, "only.txt");
  EXPECT_EQ(helper.Entries(ListTable::Remote)[0].szSize, "5");
}

TEST_F(ListingFile, NtListingDropsDotsTotalAndEmptyLines) {
  // The listing ends in UNIX style after a blank line and a total line. Both styles of dot folder
  // must go, leaving one folder and one file.
  Write(
      "01-16-02  11:14AM       <DIR>          .\r\n"
      "01-16-02  11:14AM       <DIR>          ..\r\n"
      "01-16-02  11:14AM       <DIR>          epsgroup\r\n"
      "\r\n"
      "02-07-97  09:45AM                13579 readme.txt\r\n"
      "total 2\r\n"
      "drwxrwxrwx   1 owner    group               0 Jan 16  2002 .\r\n"
      "drwxrwxrwx   1 owner    group               0 Jan 16  2002 ..\r\n");
  helper.CountListingFields(path);
  ASSERT_EQ(helper.ReadListingFile(path, SYS_WINNT), 2);
  const auto& rows = helper.Entries(ListTable::Remote);
  EXPECT_EQ(rows[0].szName, "epsgroup");
  EXPECT_EQ(rows[1].szName, "readme.txt");
  EXPECT_EQ(rows[1].szSize, "13579");
}

TEST_F(ListingFile, LongLinesAreReadWhole) {
  // With the fixed columns and ".txt" the line passes 350 characters, so a short fixed line buffer
  // would cut the name.
  const std::string name(300, 'x');
  Write("total 1\n-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 " + name + ".txt\n");
  helper.CountListingFields(path);
  ASSERT_EQ(helper.ReadListingFile(path, SYS_UNIX), 1);
  EXPECT_EQ(helper.Entries(ListTable::Remote)[0].szName, name + ".txt");
}

// The file is read in large blocks: lines that cross a block's end, a line longer than a
// block, a NUL byte in a name and a last line without a line end all come out whole.
TEST_F(ListingFile, LinesAcrossBlocksComeOutWhole) {
  std::vector<std::string> names;
  std::string bytes = "total 99\r\n";
  for (int i = 0; i < 12000; ++i) {
    std::string name = std::to_string(i);
    // Padding by 0 to 96 characters varies the line lengths, so block ends fall at many different
    // places within a line.
    name.append(static_cast<std::size_t>(i % 97), 'a');
    if (i == 5000) name = std::string(700000, 'L');
    // The explicit length keeps the text after the inner NUL. Eleven also takes in the literal's
    // closing NUL, so this name ends with a NUL as well.
    if (i == 7000) name = std::string("nul\0inside", 11);
    names.push_back(name);
    bytes.append("-rw-r--r--   1 ftp      ftp          ").append(std::to_string(i));
    bytes.append(" Jan 18 14:22 ").append(name);
    if (i + 1 < 12000) bytes.append("\r\n");
  }
  Write(bytes);
  // The 12000 entries plus the total line.
  EXPECT_EQ(helper.CountListingFields(path), 12001);
  EXPECT_EQ(helper.FieldCount(), 9);
  ASSERT_EQ(helper.ReadListingFile(path, SYS_UNIX), 12000);
  const auto& rows = helper.Entries(ListTable::Remote);
  for (int i = 0; i < 12000; ++i) {
    ASSERT_EQ(rows[i].szName, names[i]) << "line " << i;
    // The size equals the line number, so a line joined to its neighbour or read twice shows up
    // here even if its name looks right.
    ASSERT_EQ(rows[i].szSize, std::to_string(i)) << "line " << i;
  }
}

TEST_F(ListingFile, StopRequestKeepsTheEntriesSoFar) {
  Write(kUnixListing);
  helper.CountListingFields(path);
  int calls = 0;
  // Lines 0-4 are read ("total", ".", "..", a file, a folder), then the user aborts.
  EXPECT_EQ(helper.ReadListingFile(path, SYS_UNIX, [&] { return ++calls <= 5; }), 2);
  // The callback is asked before each line. Five times it agrees, which lets through "read me.txt"
  // and "pub"; the sixth answer ends the read, and it is not asked again.
  EXPECT_EQ(calls, 6);
}

TEST_F(ListingFile, MissingFileGivesNothing) {
  // Rows left from an earlier folder must not survive a failed read, so the table starts with
  // three.
  helper.SetRows(ListTable::Remote, std::vector<FTP_ENTRY>(3));
  EXPECT_EQ(helper.CountListingFields(path), 0);
  EXPECT_EQ(helper.ReadListingFile(path, SYS_UNIX), 0);
  EXPECT_EQ(helper.RowCount(ListTable::Remote), 0);
}

// ---- Cache names --------------------------------------------------------------------------

TEST(ListingName, ReadableFormOfTheDirectory) {
  // Slashes, backslashes, parentheses and NUL each become an underscore, while a colon is dropped:
  // "/a:b/(c)" gives "_ab__c_". The NUL case passes its length, or the string would end at "/a".
  const std::pair<std::string, std::string> cases[] = {
      {"/", "_"},
      {"/pub/win95", "_pub_win95"},
      {"C:\\Program Files (x86)", "C_Program Files _x86_"},
      {"/a:b/(c)", "_ab__c_"},
      {"", ""},
      {"/../etc", "_.._etc"},
      {std::string("/a\0b", 4), "_a_b"},
  };
  for (const auto& [dir, name] : cases) {
    EXPECT_EQ(ListingReadableName(dir), name) << dir;
    // The readable form is followed by a tilde, so an empty directory still gets a name that is
    // not empty.
    EXPECT_EQ(ListingNameOf(dir).substr(0, name.size() + 1), name + "~") << dir;
  }
}

// Directories whose readable forms coincide once shared one cache file: the second showed the
// first one's listing.
TEST(ListingName, EveryExactPathHasItsOwnName) {
  const std::pair<std::string, std::string> alike[] = {
      {"/a_b", "/a/b"}, {"/a:b", "/ab"}, {"/x(1)", "/x_1_"}, {"/a\\b", "/a/b"}, {"/", "_"},
  };
  for (const auto& [one, other] : alike) {
    // Checks first that the pair really coincides in its readable form; otherwise different names
    // would prove nothing.
    ASSERT_EQ(ListingReadableName(one), ListingReadableName(other)) << one;
    EXPECT_NE(ListingNameOf(one), ListingNameOf(other)) << one << " and " << other;
  }
}

// The folder whose cached listing a change of an entry makes stale.
TEST(ListingName, ChildPathJoinsAsTheServerWritesPaths) {
  // A separator is added only where the directory does not end in one, and it is a backslash for a
  // directory written with backslashes. A name that is already absolute replaces the directory,
  // and a leading blank is part of the name.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/", "a", "/a"},
      {"/pub", "my dir", "/pub/my dir"},
      {"/pub/", "a", "/pub/a"},
      {"/pub", " lead", "/pub/ lead"},
      {"C:\\web", "a", "C:\\web\\a"},
      {"/pub", "/abs/dir", "/abs/dir"},
      {"", "a", "/a"},
  };
  for (const auto& [dir, name, path] : cases) EXPECT_EQ(RemoteChildPath(dir, name), path) << dir;
}

TEST(ListingName, LongDirectoriesStayDistinctAndFitAFileName) {
  // The two paths share their first 302 characters, so names made by simply cutting the path would
  // be equal.
  const std::string deep = "/" + std::string(300, 'd');
  const std::string name1 = ListingNameOf(deep + "/one");
  const std::string name2 = ListingNameOf(deep + "/two");
  EXPECT_NE(name1, name2);
  // Leaves room for a four-character extension such as ".ftp" within 255, the usual limit for one
  // file name.
  EXPECT_LE(name1.size() + 4, 255u);
  EXPECT_EQ(name1.find('/'), std::string::npos);
}

}  // namespace
