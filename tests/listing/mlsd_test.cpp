// MLSD lines into entry records: facts, exact names, and the lines that make no item.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "listing/mlsd.h"
#include "tests/support/utc_time.h"

namespace {

// 2024-06-01 12:00:00 UTC: "now" for every case, so the date rule does not read the clock.
constexpr long long kNow = 1717243200;

// One row of the table below. A row with stored false only asserts the refusal, since the test
// returns before it looks at expected and modified; such rows fill them with {} and nullopt.
struct MlsdCase {
  const char* label;
  std::string line;
  bool stored;
  FTP_ENTRY expected;  // szTypeName stays empty: the fill sets it
  // Empty when the line has no modify fact or one that is not a valid time, such as month 13 or
  // February 29 in 2023; expected.szDate is empty in the same rows.
  std::optional<long long> modified;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MlsdCase. Without it a failing case would print as raw bytes instead of its label.
void PrintTo(const MlsdCase& c, std::ostream* os) {
  *os << c.label;
}

// Builds the expected record in the order a table row reads. Owner, group and link target default
// to empty, so a row names them only if its line has such facts.
FTP_ENTRY Entry(std::string name, std::string type, std::string size, std::string date,
                std::string perms, std::string owner = {}, std::string group = {},
                std::string target = {}) {
  FTP_ENTRY e;
  e.szName = std::move(name);
  e.szType = std::move(type);
  e.szSize = std::move(size);
  e.szDate = std::move(date);
  e.szPerms = std::move(perms);
  e.szOwner = std::move(owner);
  e.szGroup = std::move(group);
  e.szLinkTarget = std::move(target);
  return e;
}

class MlsdLine : public ::testing::TestWithParam<MlsdCase> {
 protected:
  // A member, so the zone is in force before the test body runs and until it ends. The table's
  // texts rely on it: kJan31 reads "Jan 31 12:00" in UTC but would read 14:00 two hours further
  // east.
  testsupport::ScopedUtcTime utc_;  // dates show in local time
};

TEST_P(MlsdLine, FillsTheEntryOrMakesNoItem) {
  const MlsdCase& c = GetParam();
  FTP_ENTRY entry;
  // Starts with a value no row expects. A line without a usable time must reset it to nullopt, and
  // a parser that merely left it alone would fail those rows with 12345.
  std::optional<long long> modified = 12345;
  EXPECT_EQ(StoreMlsdLine(c.line, kNow, entry, &modified), c.stored);
  // After a refusal the contents of entry and modified are left unchecked, so callers should not
  // read them.
  if (!c.stored) return;
  EXPECT_EQ(entry, c.expected);
  EXPECT_EQ(modified, c.modified);
}

// 122 days before kNow, so inside the half year in which a date shows its clock time rather than
// its year.
constexpr long long kJan31 = 1706702400;  // 2024-01-31 12:00:00 UTC
// The row that uses this sends 20240502123456.789: the fraction is accepted and dropped.
constexpr long long kMay2 = 1714653296;   // 2024-05-02 12:34:56 UTC

// The first blank ends the facts and all after it is the name: in "size=3;  lead" the second blank
// belongs to the name. unix.mode wins over perm, and perm is the fallback when the mode is missing
// or not octal, as in 0999; it fills only the owner's three rights. Owner and group names likewise
// win over uid and gid. A bad size, time or mode empties or replaces its own field but keeps the
// entry. Sizes go up to 9223372036854775807; a larger one is left empty.
const MlsdCase kMlsdCases[] = {
    {"file_with_every_fact",
     "type=file;size=1234;modify=20240131120000;perm=rwadf;unix.mode=0644;unix.owner=ann;"
     "unix.group=staff; read me.txt\r\n",
     true, Entry("read me.txt", ".txt", "1234", "Jan 31 12:00", "-rw-r--r--", "ann", "staff"),
     kJan31},
    {"folder_keys_in_any_case",
     "Type=DIR;Modify=20240502123456.789;UNIX.mode=755;UNIX.uid=0;UNIX.gid=0; pub", true,
     Entry("pub", "Folder", "", "May  2 12:34", "drwxr-xr-x", "0", "0"), kMay2},
    {"pyftpdlib_octal_mode_and_ids",
     "modify=20240131120000;perm=r;size=5;type=file;unique=803g2;unix.gid=1000;unix.mode=0o640;"
     "unix.uid=1000; a.tar.gz",
     true, Entry("a.tar.gz", ".tar.gz", "5", "Jan 31 12:00", "-rw-r-----", "1000", "1000"), kJan31},
    {"names_owner_before_ids", "type=file;unix.owner=ann;unix.uid=7;unix.gid=8; x", true,
     Entry("x", ".unk", "", "", "", "ann", "8"), std::nullopt},
    {"older_than_half_a_year_shows_the_year", "type=file;size=1;modify=20230305080910; old", true,
     Entry("old", ".unk", "1", "Mar  5  2023", ""), 1678003750},
    {"future_time_shows_the_year", "type=file;modify=20250101000000; new", true,
     Entry("new", ".unk", "", "Jan  1  2025", ""), 1735689600},
    {"name_keeps_blanks_semicolons_and_leading_blank",
     "type=file;size=3;  lead; semi;colon = x.txt ", true,
     Entry(" lead; semi;colon = x.txt ", ".txt ", "3", "", ""), std::nullopt},
    {"name_with_equals_after_the_facts", "type=file;size=3; a=b;c", true,
     Entry("a=b;c", ".unk", "3", "", ""), std::nullopt},
    // Without "fact=value;" before the blank a line is a piece of something else (the second
    // half of a name with a line feed in it, a server's note), never an entry.
    {"no_facts_is_no_item", " bare name", false, {}, std::nullopt},
    {"words_without_facts", "second half.txt", false, {}, std::nullopt},
    {"a_fact_without_value", "type=file;junk; x", false, {}, std::nullopt},
    {"a_fact_without_key", "type=file;=3; x", false, {}, std::nullopt},
    {"name_with_carriage_return_inside", "type=file;size=1; a\rb\r\n", false, {}, std::nullopt},
    {"name_with_line_feed_inside", "type=file;size=1; a\nb", false, {}, std::nullopt},
    {"no_blank_no_name", "type=file;size=3;name.txt", false, {}, std::nullopt},
    {"empty_name", "type=file;size=3; \r\n", false, {}, std::nullopt},
    {"empty_line", "", false, {}, std::nullopt},
    {"missing_semicolon_between_facts", "type=filesize=3; x.txt", false, {}, std::nullopt},
    {"missing_last_semicolon", "type=file;size=3 x.txt", true, Entry("x.txt", ".txt", "3", "", ""),
     std::nullopt},
    {"current_folder", "type=cdir;perm=el;modify=20240131120000; /pub", false, {}, std::nullopt},
    {"parent_folder", "type=pdir;perm=el; ..", false, {}, std::nullopt},
    {"dot_names_are_never_items", "type=dir; .", false, {}, std::nullopt},
    {"device", "type=OS.unix=chr-13/29;perm=; tty", false, {}, std::nullopt},
    {"unknown_type", "type=whatever; thing", false, {}, std::nullopt},
    {"huge_size_is_no_size", "type=file;size=99999999999999999999999; big.iso", true,
     Entry("big.iso", ".iso", "", "", ""), std::nullopt},
    {"largest_size", "type=file;size=9223372036854775807; big.iso", true,
     Entry("big.iso", ".iso", "9223372036854775807", "", ""), std::nullopt},
    {"size_with_letters", "type=file;size=12k; a", true, Entry("a", ".unk", "", "", ""),
     std::nullopt},
    {"bad_modify_month", "type=file;modify=20241301000000; a", true, Entry("a", ".unk", "", "", ""),
     std::nullopt},
    {"bad_modify_short", "type=file;modify=202401; a", true, Entry("a", ".unk", "", "", ""),
     std::nullopt},
    {"bad_modify_february", "type=file;modify=20230229000000; a", true,
     Entry("a", ".unk", "", "", ""), std::nullopt},
    {"bad_modify_junk_after", "type=file;modify=20240131120000Z; a", true,
     Entry("a", ".unk", "", "", ""), std::nullopt},
    {"link_with_target", "type=OS.unix=slink:/usr/bin;unix.mode=0777;modify=20240131120000; bin",
     true, Entry("bin -> /usr/bin", "Folder", "", "Jan 31 12:00", "lrwxrwxrwx", "", "", "/usr/bin"),
     kJan31},
    // Not a folder: a folder's Delete would descend into what it points to.
    {"link_without_target_is_no_folder", "type=OS.unix=symlink;size=7;unix.mode=0777; lnk", true,
     Entry("lnk", ".unk", "", "", "lrwxrwxrwx"), std::nullopt},
    {"folder_rights_from_perm", "type=dir;perm=flcdmpe; d", true,
     Entry("d", "Folder", "", "", "drwx------"), std::nullopt},
    {"file_rights_from_perm", "type=file;perm=r; f", true, Entry("f", ".unk", "", "", "-r--------"),
     std::nullopt},
    {"special_bits", "type=file;unix.mode=4755; s", true, Entry("s", ".unk", "", "", "-rwsr-xr-x"),
     std::nullopt},
    {"sticky_folder", "type=dir;unix.mode=1777; tmp", true,
     Entry("tmp", "Folder", "", "", "drwxrwxrwt"), std::nullopt},
    {"bad_mode_falls_back_to_perm", "type=file;unix.mode=0999;perm=rw; f", true,
     Entry("f", ".unk", "", "", "-rw-------"), std::nullopt},
    {"bytes_that_are_not_utf8", "type=file;size=1; caf\xe9.txt", true,
     Entry("caf\xe9.txt", ".txt", "1", "", ""), std::nullopt},
    {"utf8_name", "type=file;size=1; caf\xc3\xa9 \xe2\x82\xac.txt", true,
     Entry("caf\xc3\xa9 \xe2\x82\xac.txt", ".txt", "1", "", ""), std::nullopt},
};

// The label becomes the last part of the test's name, so labels must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, MlsdLine, ::testing::ValuesIn(kMlsdCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(MlsdCache, MarkedFileReadsBackAsMlsdAndAListingStaysAsItIs) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ferrow-mlsd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string mlsd = (dir / "m.ftp").string(), list = (dir / "l.ftp").string();
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next call opens it.
  std::ofstream(mlsd, std::ios::binary)
      << "type=cdir; /d\r\ntype=file;size=2;modify=20240131120000; a b\r\ntype=dir; sub\r\n";
  // A LIST listing whose first line looks like the mark without its NUL.
  std::ofstream(list, std::ios::binary) << "ferrow-listing MLSD\r\n";

  // The lines are already MLSD, yet the answer is no: the mark decides, not the content.
  EXPECT_FALSE(IsMlsdCacheFile(mlsd));
  ASSERT_TRUE(MarkMlsdCacheFile(mlsd));
  EXPECT_TRUE(IsMlsdCacheFile(mlsd));
  EXPECT_FALSE(IsMlsdCacheFile(list));
  EXPECT_FALSE(IsMlsdCacheFile((dir / "missing.ftp").string()));

  std::vector<FTP_ENTRY> entries;
  std::vector<std::optional<long long>> times;
  ASSERT_TRUE(ReadMlsdCacheFile(mlsd, kNow, entries, times));
  // Three lines make two entries, because the cdir line stands for the folder itself.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].szName, "a b");
  EXPECT_EQ(entries[0].szSize, "2");
  EXPECT_EQ(times[0], kJan31);
  EXPECT_EQ(entries[1].szName, "sub");
  EXPECT_EQ(entries[1].szType, "Folder");
  // times runs parallel to entries, so an entry without a modify fact still takes a slot, an empty
  // one.
  EXPECT_EQ(times[1], std::nullopt);

  // Stopped after the first line: only what was read counts.
  entries.clear();
  times.clear();
  int asked = 0;
  // The callback agrees twice and refuses the third time. One of the two entries is left, and the
  // result is still true: being stopped does not count as a failure.
  ASSERT_TRUE(ReadMlsdCacheFile(mlsd, kNow, entries, times, [&] { return ++asked <= 2; }));
  EXPECT_EQ(entries.size(), 1u);
  std::filesystem::remove_all(dir);
}

// A name with a line feed inside reaches a line reader as two lines: neither half is an entry,
// whichever line ends the listing uses; the entries around them stay.
TEST(MlsdCache, ANameSplitByALineFeedMakesNoEntry) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ferrow-mlsd-lf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Listing {
    const char* label;
    std::string data;
  };
  // In the "lf" row the line naming "first" is well formed on its own, and StoreMlsdLine would
  // accept such a line. Only the factless "half two" after it shows that the name was cut, so the
  // reader has to judge a line together with its successor. In the CRLF rows the bare line feed is
  // a further sign.
  const Listing listings[] = {
      {"crlf", "type=file;size=1; a\r\ntype=file;size=3; first\nhalf two\r\ntype=dir; z\r\n"},
      {"lf", "type=file;size=1; a\ntype=file;size=3; first\nhalf two\ntype=dir; z\n"},
      {"crlf_split_at_the_end", "type=file;size=1; a\r\ntype=file;size=3; first\nhalf"},
      {"carriage_return_inside",
       "type=file;size=1; a\r\ntype=file;size=3; x\ry\r\ntype=dir; z\r\n"},
  };
  for (const Listing& l : listings) {
    const std::string path = (dir / "m.ftp").string();
    // Each round overwrites the same file. It is never marked, so the reader must also take a file
    // without the mark.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << l.data;
    std::vector<FTP_ENTRY> entries;
    std::vector<std::optional<long long>> times;
    ASSERT_TRUE(ReadMlsdCacheFile(path, kNow, entries, times)) << l.label;
    std::vector<std::string> names;
    for (const FTP_ENTRY& e : entries) names.push_back(e.szName);
    // Only the row that ends in the split name has no folder "z", so there "a" alone is expected.
    const bool lastIsZ = l.data.find(" z") != std::string::npos;
    EXPECT_EQ(names, lastIsZ ? (std::vector<std::string>{"a", "z"}) : std::vector<std::string>{"a"})
        << l.label;
    // Dropping a split name must drop its time too, or later times would belong to the wrong
    // entries.
    EXPECT_EQ(times.size(), entries.size());
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
