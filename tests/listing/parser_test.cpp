// The listing parser and the store rules over real listing lines of each dialect.
#include <gtest/gtest.h>

#include <string>

#include "listing/list_helper.h"

namespace {

// Checks how CListHelper turns one line of a directory listing into an FTP_ENTRY, with three
// table-driven suites and plain tests for its smaller helpers. A table row holds the raw line, the
// system type and the expected result; gtest hands the row to the suite's test body, which makes
// one kind of call and compares. ParseLine and OwnLine compare the whole entry from
// ParseListingLine, while StoreLine goes through StoreListingLine, which also accepts or refuses
// the line and sets the type. One kind of line can therefore have two right answers: a Unix folder
// "pub" keeps size 4096 when parsed and has an empty size when stored. Rows share no state, so
// their order within a table does not matter.
struct ParseCase {
  // Doubles as the gtest name of the case, so it may hold only letters, digits and underscores and
  // must be unique within its table; gtest stops at start-up otherwise.
  const char* label;
  const char* line;
  int systemType;
  // The word count given for the listing as a whole: 9 for Unix lines with a group column, 8
  // without one, counting a one-word name. The NT and Mac rows pass 0.
  int fieldCount;
  FTP_ENTRY expected;  // szType and szTypeName stay empty: the parser does not set them
};

// Found by gtest through argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failure message would show the raw bytes of the struct instead of the
// label.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.label;
}

// All seven arguments are strings, so two swapped ones still compile and only show up as a failing
// row: the order is name, size, date, perms, links, owner, group, which is not the order of the
// columns in a line. The type, type name and link target are left at their defaults.
FTP_ENTRY Entry(std::string name, std::string size, std::string date, std::string perms,
                std::string links, std::string owner, std::string group) {
  FTP_ENTRY e;
  e.szName = std::move(name);
  e.szSize = std::move(size);
  e.szDate = std::move(date);
  e.szPerms = std::move(perms);
  e.szLinks = std::move(links);
  e.szOwner = std::move(owner);
  e.szGroup = std::move(group);
  return e;
}

// Wraps Entry for symlink rows. Only the target is added; the name keeps the whole "bin ->
// usr/bin", because the parser is expected to report the target besides the name and not cut it
// off.
FTP_ENTRY Link(FTP_ENTRY e, std::string target) {
  e.szLinkTarget = std::move(target);
  return e;
}

class ParseLine : public ::testing::TestWithParam<ParseCase> {};

// The comparison covers the whole entry, so a field the parser should have left alone also fails
// the row when it is filled.
TEST_P(ParseLine, FillsTheEntry) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(CListHelper::ParseListingLine(c.line, c.systemType, c.fieldCount), c.expected);
}

// Rows worth knowing before changing the parser: a line with a group still yields it when the
// count says 8, so the count does not overrule the line. System type 5 must give the same result
// as SYS_UNIX. DOS-style dates keep the A or P and lose the M, so "09:45AM" ends as "09:45A".
// Unix-style lines from an NT server leave the permissions empty. For a Mac file the three numbers
// 326, 1391972 and 1392298 become owner, group and size, while a folder's number is dropped. Short
// lines fill just the first column: "-rw-r" becomes the permissions, "02-07-97" the date.
const ParseCase kParseCases[] = {
    {"unix_with_group", "-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 read me.txt",
     SYS_UNIX, 9, Entry("read me.txt", "1234", "Jan 18 14:22", "-rw-r--r--", "1", "ftp", "ftp")},
    {"unix_without_group", "-rw-r--r--   1 ftp          1234 Jan 18 14:22 read me.txt", SYS_UNIX, 8,
     Entry("read me.txt", "1234", "Jan 18 14:22", "-rw-r--r--", "1", "ftp", "")},
    {"unix_group_line_in_listing_without", "-rw-r--r--   1 ftp      ftp   1234 Jan 18 14:22 a.txt",
     SYS_UNIX, 8, Entry("a.txt", "1234", "Jan 18 14:22", "-rw-r--r--", "1", "ftp", "ftp")},
    {"unix_year_keeps_spacing", "-rw-r--r--   1 ftp      ftp         99 Mar  3  2019 old.tar.gz",
     SYS_BSD, 9, Entry("old.tar.gz", "99", "Mar  3  2019", "-rw-r--r--", "1", "ftp", "ftp")},
    {"unix_symlink_keeps_arrow",
     "lrwxrwxrwx   1 root     root            7 Jan 18 14:22 bin -> usr/bin", SYS_UNIX, 9,
     Link(Entry("bin -> usr/bin", "7", "Jan 18 14:22", "lrwxrwxrwx", "1", "root", "root"),
          "usr/bin")},
    {"vsftpd_numeric_ids", "drwxr-xr-x    2 0        0            4096 Dec 22 05:00 pub", SYS_UNIX,
     9, Entry("pub", "4096", "Dec 22 05:00", "drwxr-xr-x", "2", "0", "0")},
    {"acl_mark_after_perms", "drwxr-xr-x+  3 ftp      ftp          4096 Jan 18 14:22 acl dir",
     SYS_WFTPD, 9, Entry("acl dir", "4096", "Jan 18 14:22", "drwxr-xr-x", "3", "ftp", "ftp")},
    {"name_blanks_inside_and_after",
     "-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 two  spaces ", SYS_UNIX, 9,
     Entry("two  spaces ", "1234", "Jan 18 14:22", "-rw-r--r--", "1", "ftp", "ftp")},
    {"refused_syst_is_unix", "-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 x", 5, 9,
     Entry("x", "1234", "Jan 18 14:22", "-rw-r--r--", "1", "ftp", "ftp")},
    {"short_unix_line", "-rw-r", SYS_UNIX, 9, Entry("", "", "", "-rw-r", "", "", "")},
    {"empty_unix_line", "", SYS_UNIX, 9, Entry("", "", "", "", "", "", "")},
    {"name_bytes_kept", "-rw-r--r--   1 ftp      ftp          1 Jan 18 14:22 caf\xc3\xa9 \xff.txt",
     SYS_UNIX, 9,
     Entry("caf\xc3\xa9 \xff.txt", "1", "Jan 18 14:22", "-rw-r--r--", "1", "ftp", "ftp")},

    {"nt_dos_file", "02-07-97  09:45AM                13579 readme.txt", SYS_WINNT, 0,
     Entry("readme.txt", "13579", "02-07-97  09:45A", "", "", "", "")},
    {"nt_dos_dir", "01-16-02  11:14AM       <DIR>          epsgroup", SYS_WINNT, 0,
     Entry("epsgroup", "", "01-16-02  11:14A", "", "", "", "")},
    {"nt_dos_large_size_and_blank_name", "10-03-21  12:00PM           1234567890 my file.doc",
     SYS_WINNT, 0, Entry("my file.doc", "1234567890", "10-03-21  12:00P", "", "", "", "")},
    {"nt_unix_style_file", "-rwxrwxrwx   1 owner    group            1803 Feb 21  2002 index.htm",
     SYS_WINNT, 0, Entry("index.htm", "1803", "Feb 21  2002", "", "1", "owner", "group")},
    {"nt_unix_style_dir", "drwxrwxrwx   1 owner    group               0 Jan 16  2002 epsgroup",
     SYS_WINNT, 0, Entry("epsgroup", "0", "Jan 16  2002", "", "1", "owner", "group")},
    {"nt_short_line", "02-07-97", SYS_WINNT, 0, Entry("", "", "02-07-97", "", "", "", "")},

    {"mac_file", "-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit", SYS_MACOS,
     0, Entry("MegaPhone.sit", "1392298", "Nov 22  1995", "-------r--", "", "326", "1391972")},
    {"mac_folder", "drwxrwxr-x               folder        2 May 10  1996 network", SYS_MACOS, 0,
     Entry("network", "", "May 10  1996", "drwxrwxr-x", "", "", "")},
    {"mac_short_line", "-rw", SYS_MACOS, 0, Entry("", "", "", "-rw", "", "", "")},
};

// The lambda replaces gtest's numeric suffix with the label, giving names such as
// Dialects/ParseLine.FillsTheEntry/mac_file that can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Dialects, ParseLine, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Lines read on their own -------------------------------------------------------------
// Real lines of several servers: each is parsed from its own date fields, so the field count
// of the listing (taken from another line) must not change the result.

struct OwnLineCase {
  const char* label;
  const char* line;
  int systemType;
  FTP_ENTRY expected;
};

void PrintTo(const OwnLineCase& c, std::ostream* os) {
  *os << c.label;
}

// Kept apart from ParseLine because its rows carry no field count: the test supplies several, and
// the expected entry must hold for all of them.
class OwnLine : public ::testing::TestWithParam<OwnLineCase> {};

TEST_P(OwnLine, ParsesTheSameWhateverTheFieldCount) {
  const OwnLineCase& c = GetParam();
  // The values lie below, at and above the real counts. CountFields gives 8 for a line without a
  // group, 9 with one, and more when the name has blanks: "read me.txt" in a grouped line makes
  // 10. EXPECT rather than ASSERT lets the remaining counts run after a failure, and the message
  // tells which one broke.
  for (int fieldCount : {0, 8, 9, 10, 12}) {
    EXPECT_EQ(CListHelper::ParseListingLine(c.line, c.systemType, fieldCount), c.expected)
        << "field count " << fieldCount;
  }
}

// Just one blank after the time parts it from the name, and further blanks belong to the name:
// "21:00  lead.txt" gives " lead.txt". After a DOS size the rule is the same, but after <DIR> ten
// blanks are column padding, so eleven give " lead dir". Blanks at the end stay as well. The first
// date in the line counts, which keeps "Feb 3 10:00 notes" whole as a name. A mark after the ten
// permission characters ("+", "." or "@") is dropped, and the device numbers "1,   3" land in the
// size with their inner blanks.
const OwnLineCase kOwnLineCases[] = {
    {"vsftpd_numeric_ids", "-rw-r--r--    1 1000     1000            5 Dec 24 21:00 a.txt",
     SYS_UNIX, Entry("a.txt", "5", "Dec 24 21:00", "-rw-r--r--", "1", "1000", "1000")},
    {"vsftpd_leading_blank", "-rw-r--r--    1 1000     1000            3 Dec 24 21:00  lead.txt",
     SYS_UNIX, Entry(" lead.txt", "3", "Dec 24 21:00", "-rw-r--r--", "1", "1000", "1000")},
    {"pyftpdlib_leading_blanks",
     "-rw-r--r--   1 user     user            3 Dec 24 21:00   two lead.txt", SYS_UNIX,
     Entry("  two lead.txt", "3", "Dec 24 21:00", "-rw-r--r--", "1", "user", "user")},
    {"pyftpdlib_old_year", "-rw-r--r--   1 user     user            3 Jan 02  2020 old.txt",
     SYS_UNIX, Entry("old.txt", "3", "Jan 02  2020", "-rw-r--r--", "1", "user", "user")},
    {"proftpd_trailing_blanks",
     "-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 trail.txt  ", SYS_UNIX,
     Entry("trail.txt  ", "1234", "Jan 18 14:22", "-rw-r--r--", "1", "ftp", "ftp")},
    {"proftpd_name_like_a_date",
     "-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 Feb 3 10:00 notes", SYS_UNIX,
     Entry("Feb 3 10:00 notes", "1234", "Jan 18 14:22", "-rw-r--r--", "1", "ftp", "ftp")},
    {"pure_ftpd_wide_columns",
     "drwxr-xr-x    2 1000       1000             4096 Mar  3  2019 my dir", SYS_UNIX,
     Entry("my dir", "4096", "Mar  3  2019", "drwxr-xr-x", "2", "1000", "1000")},
    {"no_group_column", "-rw-r--r--   1 ftp          1234 Jan 18 14:22 nogroup.txt", SYS_UNIX,
     Entry("nogroup.txt", "1234", "Jan 18 14:22", "-rw-r--r--", "1", "ftp", "")},
    {"no_group_link_with_blanks",
     "lrwxrwxrwx   1 ftp            12 Jan 18 14:22 my link -> /srv/my dir", SYS_UNIX,
     Link(Entry("my link -> /srv/my dir", "12", "Jan 18 14:22", "lrwxrwxrwx", "1", "ftp", ""),
          "/srv/my dir")},
    {"acl_plus", "-rw-r--r--+  1 ftp      ftp            12 Jan 18 14:22 acl.txt", SYS_UNIX,
     Entry("acl.txt", "12", "Jan 18 14:22", "-rw-r--r--", "1", "ftp", "ftp")},
    {"selinux_dot", "drwxr-xr-x. 3 root root 4096 Jan 18 14:22 etc", SYS_UNIX,
     Entry("etc", "4096", "Jan 18 14:22", "drwxr-xr-x", "3", "root", "root")},
    {"macos_at", "-rw-r--r--@ 1 anna  staff  6148 Jan 18 14:22 .DS_Store", SYS_BSD,
     Entry(".DS_Store", "6148", "Jan 18 14:22", "-rw-r--r--", "1", "anna", "staff")},
    {"char_device", "crw-rw-rw-   1 root     root       1,   3 Jan 18 14:22 null", SYS_UNIX,
     Entry("null", "1,   3", "Jan 18 14:22", "crw-rw-rw-", "1", "root", "root")},
    {"iso_date", "-rw-r--r--   1 ftp      ftp          1234 2024-01-31 12:00 iso name.txt",
     SYS_UNIX, Entry("iso name.txt", "1234", "2024-01-31 12:00", "-rw-r--r--", "1", "ftp", "ftp")},
    {"localised_month", "-rw-r--r--   1 ftp      ftp          1234 janv. 18 14:22 fr.txt", SYS_UNIX,
     Entry("fr.txt", "1234", "janv. 18 14:22", "-rw-r--r--", "1", "ftp", "ftp")},
    {"nt_unix_style_dotdot", "drwxrwxrwx   1 owner    group               0 Jan 16  2002 ..",
     SYS_WINNT, Entry("..", "0", "Jan 16  2002", "", "1", "owner", "group")},

    {"dos_four_digit_year", "01-31-2024  12:00PM   1234 name", SYS_WINNT,
     Entry("name", "1234", "01-31-2024  12:00P", "", "", "", "")},
    {"dos_four_digit_year_iis_columns", "01-31-2024  12:00PM                 1234 name.txt",
     SYS_WINNT, Entry("name.txt", "1234", "01-31-2024  12:00P", "", "", "", "")},
    {"dos_24_hour", "01-31-24  14:00                 1234 name.txt", SYS_WINNT,
     Entry("name.txt", "1234", "01-31-24  14:00", "", "", "", "")},
    {"dos_four_digit_year_dir", "01-31-2024  14:00       <DIR>          web site", SYS_WINNT,
     Entry("web site", "", "01-31-2024  14:00", "", "", "", "")},
    {"dos_leading_blank_file", "02-07-97  09:45AM                13579  lead.txt", SYS_WINNT,
     Entry(" lead.txt", "13579", "02-07-97  09:45A", "", "", "", "")},
    {"dos_leading_blank_dir", "01-16-02  11:14AM       <DIR>           lead dir", SYS_WINNT,
     Entry(" lead dir", "", "01-16-02  11:14A", "", "", "", "")},
    {"dos_trailing_blanks", "10-03-21  12:00PM           1234567890 trail.doc  ", SYS_WINNT,
     Entry("trail.doc  ", "1234567890", "10-03-21  12:00P", "", "", "", "")},
};

// The prefix and the suite name keep these cases apart from ParseLine's, so a label such as
// vsftpd_numeric_ids can appear in both tables.
INSTANTIATE_TEST_SUITE_P(Servers, OwnLine, ::testing::ValuesIn(kOwnLineCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Store rules --------------------------------------------------------------------------

struct StoreCase {
  const char* label;
  const char* line;
  int systemType;
  // The expected return value of StoreListingLine. When false, the three fields below are not
  // looked at, and their defaults let such a row end here.
  bool stored;
  const char* name = "";  // when stored
  // "Folder" for directories and symlinks; for files the text from the first dot of the name, or
  // ".unk" when there is none or the name starts with it.
  const char* type = "";
  const char* size = "";
};

void PrintTo(const StoreCase& c, std::ostream* os) {
  *os << c.label;
}

class StoreLine : public ::testing::TestWithParam<StoreCase> {};

// The field count is fixed at 9, for NT and Mac rows too. Only the name, type, size and type name
// are compared here; dates, owners and link targets are left to the parser suites.
TEST_P(StoreLine, DecidesFolderFileOrNothing) {
  const StoreCase& c = GetParam();
  FTP_ENTRY e;
  // ASSERT, because comparing the fields of an entry makes no sense once the accept-or-refuse
  // answer is wrong.
  ASSERT_EQ(CListHelper::StoreListingLine(c.line, c.systemType, 9, e), c.stored);
  // A refused line makes no promise about what is left in the entry, so nothing in it is checked.
  if (!c.stored) return;
  EXPECT_EQ(e.szName, c.name);
  EXPECT_EQ(e.szType, c.type);
  EXPECT_EQ(e.szSize, c.size);
  EXPECT_EQ(e.szTypeName, "");
}

// On Unix the first character chooses: "-" and "f" give a file, "d" and "l" a folder without a
// size, and "c", "b", "p" and "s" nothing. A slash or backslash at the end of a folder name is
// removed before the dot names are refused, which is why "../" is no item either. Line ends do not
// count towards the length: "-rw-r--r-- 1 ab" has 15 characters and stays refused with "\r\n"
// added, although that makes 17. An arrow matters only in a link line; in a "-" line "a -> b.txt"
// is an ordinary file name.
const StoreCase kStoreCases[] = {
    {"unix_file", "-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 read me.txt\r\n",
     SYS_UNIX, true, "read me.txt", ".txt", "1234"},
    {"unix_file_multi_dot", "-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 a.tar.gz\n",
     SYS_UNIX, true, "a.tar.gz", ".tar.gz", "1234"},
    {"unix_file_no_dot", "-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 README", SYS_UNIX,
     true, "README", ".unk", "1234"},
    {"unix_file_leading_dot", "-rw-r--r--   1 ftp      ftp            12 Jan 18 14:22 .profile",
     SYS_UNIX, true, ".profile", ".unk", "12"},
    {"unix_f_line", "f-r--r--r--  1 ftp      ftp            12 Jan 18 14:22 odd.bin", SYS_UNIX,
     true, "odd.bin", ".bin", "12"},
    {"unix_folder_size_dropped", "drwxr-xr-x   2 ftp      ftp          4096 Jan 18 14:22 pub",
     SYS_UNIX, true, "pub", "Folder", ""},
    {"unix_folder_trailing_slash", "drwxr-xr-x   2 ftp      ftp          4096 Jan 18 14:22 pub/",
     SYS_UNIX, true, "pub", "Folder", ""},
    {"unix_dot", "drwxr-xr-x   2 ftp      ftp          4096 Jan 18 14:22 .", SYS_UNIX, false},
    {"unix_dotdot", "drwxr-xr-x   2 ftp      ftp          4096 Jan 18 14:22 ..", SYS_UNIX, false},
    {"unix_dotdot_slash", "drwxr-xr-x   2 ftp      ftp          4096 Jan 18 14:22 ../", SYS_UNIX,
     false},
    {"unix_symlink_is_folder",
     "lrwxrwxrwx   1 root     root            7 Jan 18 14:22 bin -> usr/bin", SYS_UNIX, true,
     "bin -> usr/bin", "Folder", ""},
    {"unix_symlink_trailing_slash",
     "lrwxrwxrwx   1 root     root            7 Jan 18 14:22 www -> /srv/www/", SYS_UNIX, true,
     "www -> /srv/www", "Folder", ""},
    {"unix_char_device", "crw-rw-rw-   1 root     root       1,   3 Jan 18 14:22 null", SYS_UNIX,
     false},
    {"unix_block_device", "brw-rw----   1 root     disk       8,   0 Jan 18 14:22 sda", SYS_UNIX,
     false},
    {"unix_total", "total 12", SYS_UNIX, false},
    {"unix_16_chars_without_name", "-rw-r--r-- 1 a b", SYS_UNIX, false},
    {"unix_15_chars_skipped", "-rw-r--r-- 1 ab", SYS_UNIX, false},
    {"unix_15_chars_with_crlf_skipped", "-rw-r--r-- 1 ab\r\n", SYS_UNIX, false},
    {"unix_empty", "", SYS_UNIX, false},
    {"unix_pipe", "prw-r--r--   1 ftp      ftp             0 Jan 18 14:22 fifo", SYS_UNIX, false},

    {"nt_dos_file", "02-07-97  09:45AM                13579 readme.txt\r\n", SYS_WINNT, true,
     "readme.txt", ".txt", "13579"},
    {"nt_dos_dir", "01-16-02  11:14AM       <DIR>          epsgroup", SYS_WINNT, true, "epsgroup",
     "Folder", ""},
    {"nt_dos_dot", "01-16-02  11:14AM       <DIR>          .", SYS_WINNT, false},
    {"nt_dos_dotdot", "01-16-02  11:14AM       <DIR>          ..", SYS_WINNT, false},
    {"nt_unix_dotdot", "drwxrwxrwx   1 owner    group     0 Jan 16  2002 ..", SYS_WINNT, false},
    {"nt_unix_dot", "drwxrwxrwx   1 owner    group     0 Jan 16  2002 .", SYS_WINNT, false},
    {"nt_unix_dir_trailing_backslash", "drwxrwxrwx   1 owner    group     0 Jan 16  2002 web\\",
     SYS_WINNT, true, "web", "Folder", ""},
    {"nt_unix_file", "-rwxrwxrwx   1 owner    group            1803 Feb 21  2002 index.htm",
     SYS_WINNT, true, "index.htm", ".htm", "1803"},
    {"nt_line_without_date", "short.txt", SYS_WINNT, false},
    {"nt_empty_line", "", SYS_WINNT, false},
    {"nt_total", "total 3", SYS_WINNT, false},
    {"nt_dos_four_digit_year_file", "01-31-2024  12:00PM                 1234 name.txt", SYS_WINNT,
     true, "name.txt", ".txt", "1234"},
    {"nt_dos_four_digit_year_dir", "01-31-2024  14:00       <DIR>          web", SYS_WINNT, true,
     "web", "Folder", ""},
    // A link line whose name is only the arrow and a target names nothing to open or delete.
    {"unix_symlink_without_own_name",
     "lrwxrwxrwx   1 ftp      ftp             7 Jan 18 14:22  -> lead.txt", SYS_UNIX, false},
    {"unix_symlink_without_own_name_blanks",
     "lrwxrwxrwx   1 ftp      ftp             7 Jan 18 14:22  ->  lead.txt ", SYS_UNIX, false},
    {"unix_name_with_arrow_is_a_file", "-rw-r--r--   1 ftp ftp 5 Jan 18 14:22 a -> b.txt", SYS_UNIX,
     true, "a -> b.txt", ".txt", "5"},
    {"unix_socket", "srwxrwxrwx   1 root     root            0 Jan 18 14:22 sock", SYS_UNIX, false},

    {"mac_file", "-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit", SYS_MACOS,
     true, "MegaPhone.sit", ".sit", "1392298"},
    {"mac_folder", "drwxrwxr-x               folder        2 May 10  1996 network", SYS_MACOS, true,
     "network", "Folder", ""},
};

INSTANTIATE_TEST_SUITE_P(Dialects, StoreLine, ::testing::ValuesIn(kStoreCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Plain tests under the same suite name as the fixture above. The table cases run as
// Dialects/StoreLine, so the two kinds do not clash, but the filter StoreLine.* selects only the
// plain ones. This one covers lines that are nothing but a line end, which must be refused just
// like the empty string.
TEST(StoreLine, EmptyNtLineIsNoItem) {
  FTP_ENTRY e;
  EXPECT_FALSE(CListHelper::StoreListingLine("\r\n", SYS_WINNT, 0, e));
  EXPECT_FALSE(CListHelper::StoreListingLine("\n", SYS_UNIX, 9, e));
}

// A name of 5,004 characters has to come back whole, so that a parser copying into a buffer of
// fixed size, or splitting long input into several entries, would be caught. The type is checked
// as well, since it depends on the very end of the line.
TEST(StoreLine, LongLineIsOneEntry) {
  const std::string name(5000, 'n');
  const std::string line =
      "-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 " + name + ".txt";
  FTP_ENTRY e;
  ASSERT_TRUE(CListHelper::StoreListingLine(line, SYS_UNIX, 9, e));
  EXPECT_EQ(e.szName, name + ".txt");
  EXPECT_EQ(e.szType, ".txt");
}

// Blanks at either end add no field, and a tab next to a space is one separator, not two. The last
// line has no group, hence 8: permissions, links, owner, size, month, day, time and name.
TEST(CountFields, CountsWordsSeparatedByRunsOfBlanks) {
  EXPECT_EQ(CListHelper::CountFields(""), 0);
  EXPECT_EQ(CListHelper::CountFields("   "), 0);
  EXPECT_EQ(CListHelper::CountFields("total 12"), 2);
  EXPECT_EQ(CListHelper::CountFields("-rw-r--r--   1 ftp      ftp          1234 Jan 18 14:22 a"),
            9);
  EXPECT_EQ(CListHelper::CountFields("  -rw-r--r--   1 ftp\t 1234 Jan 18 14:22 a  "), 8);
}

// ---- Names --------------------------------------------------------------------------------

TEST(GetExtension, TakesTheTextFromTheFirstDot) {
  // A dot in first place means no extension, even if another follows, so ".." gives ".unk" like
  // ".profile". A dot at the end still counts and gives "." alone. Upper and lower case are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"read me.txt", ".txt"}, {"a.tar.gz", ".tar.gz"}, {"Photo.JPG", ".JPG"},
      {"README", ".unk"},      {".profile", ".unk"},    {"", ".unk"},
      {"trailing.", "."},      {"..", ".unk"},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(CListHelper::GetExtension(name), ext) << name;
}

TEST(NameFromPath, GivesTheLastElement) {
  // An empty name and no name are different answers: "/home/ann/" has a separator with nothing
  // after it and gives "", while "file.txt" has no separator and gives nullopt. A tab separates
  // like a slash, but trailing blanks, tabs and line ends are trimmed first, so the tab in "my
  // file.txt  \t\n" does not cut the name off. Trimming stops at two characters: "/ " keeps its
  // blank and gives " " where "/" alone would leave nothing.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/home/ann/file.txt", "file.txt"},
      {"/home/ann/file.txt\r\n", "file.txt"},
      {"/home/ann/my file.txt  \t\n", "my file.txt"},
      {"/home/ann//x", "x"},
      {"/x", "x"},
      {"folder\tname.txt", "name.txt"},
      {"/home/ann/", ""},
      {"file.txt", std::nullopt},
      {"", std::nullopt},
      // Two characters stay even when they are blanks.
      {"/ ", " "},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(CListHelper::NameFromPath(path), name) << path;
}

}  // namespace
