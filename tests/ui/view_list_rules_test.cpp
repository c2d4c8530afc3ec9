// The list's text and ordering rules: size texts, listing dates with the year moved back,
// the sort comparison of every column and the path of a PWD reply.
#include <gtest/gtest.h>

#include <ctime>

#include "view/list_rules.h"

namespace {

// Seconds since 0001-01-01 of a civil time, computed through timegm for an independent check.
std::int64_t Civil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // Zeroed first, so that fields not set below hold no garbage. The year field counts from 1900
  // and the month field from 0.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // 1969 years of 365 days plus 477 leap days: 718685 + 477 = 719162. timegm reads the fields as
  // UTC, so the machine's time zone has no effect.
  const std::int64_t kDaysTo1970 = 719162;
  return static_cast<std::int64_t>(timegm(&tm)) + kDaysTo1970 * 86400;
}

// A test name from a case's text: its letters and digits, and the case's index to keep
// names apart.
template <class Info>
std::string CaseName(const Info& info, const std::string& text) {
  std::string name;
  for (char c : text) {
    // gtest accepts only letters, digits and underscores in a test name. "12-31-26  09:45A"
    // becomes "1231260945A", and the index then separates texts that shrink to the same name;
    // "----" and "" both leave nothing and use "Empty".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) name += c;
  }
  return (name.empty() ? std::string("Empty") : name) + "_" + std::to_string(info.index);
}

struct SizeCase {
  // A double holds byte counts beyond the 32-bit range exactly, such as the 5368709120 in the
  // table.
  double bytes;
  const char* text;
};
class FormatSizeTextTest : public ::testing::TestWithParam<SizeCase> {};
TEST_P(FormatSizeTextTest, GivesTheText) {
  EXPECT_EQ(FormatSizeText(GetParam().bytes), GetParam().text) << GetParam().bytes;
}
// Up to 1023 the count is shown in bytes, but from 1024 on the expected texts follow a divisor of
// 1000: 999999 gives "1000 KB", where 1024 would give 977. Megabytes begin at 1000000 and have two
// decimals. Zero and negative totals give no text.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatSizeTextTest,
    ::testing::Values(SizeCase{0, ""}, SizeCase{-5, ""}, SizeCase{1, "1 bytes"},
                      SizeCase{1023, "1023 bytes"}, SizeCase{1024, "1 KB"}, SizeCase{1500, "2 KB"},
                      SizeCase{999999, "1000 KB"}, SizeCase{1000000, "1.00 MB"},
                      SizeCase{1500000, "1.50 MB"}, SizeCase{5368709120.0, "5368.71 MB"}),
    [](const auto& info) {
      return CaseName(info, std::to_string(static_cast<long long>(info.param.bytes)));
    });

TEST(ListTexts, CountsAndSizeValues) {
  EXPECT_EQ(ObjectCountText(12), "12 object(s)");
  EXPECT_EQ(SelectedCountText(1), "1 object(s) selected");
  // The leading number is read and the rest ignored: blanks are skipped, "42abc" stops at the
  // letter, and text without a leading number counts as 0.
  EXPECT_EQ(SizeValue("1234"), 1234);
  EXPECT_EQ(SizeValue("  42abc"), 42);
  EXPECT_EQ(SizeValue(""), 0);
  EXPECT_EQ(SizeValue("<DIR>"), 0);
  EXPECT_EQ(SizeValue("-7"), -7);
  EXPECT_EQ(SizeValue("5368709120"), 5368709120LL) << "sizes over 2 GiB are not cut";
}

struct DateCase {
  const char* text;
  bool valid;
  // Compared only when valid is true; the rejected rows carry 0 as a filler.
  std::int64_t seconds;
};
class ParseListDateTest : public ::testing::TestWithParam<DateCase> {};
TEST_P(ParseListDateTest, ParsesWithTheClockInMarch2026) {
  // Fixed, so that the dates without a year resolve the same way on any day. Only months after
  // March move to 2025; "Mar  9 08:05" is in the current month and stays in 2026.
  const ListClock now{2026, 3};
  const DateCase& c = GetParam();
  ListDate d = ParseListDate(c.text, now);
  EXPECT_EQ(d.valid, c.valid) << c.text;
  if (c.valid) {
    EXPECT_EQ(d.seconds, c.seconds) << c.text;
  }
}
// Two-digit years fall on both sides of 2000: 99 is 1999 and 24 is 2024. On the 12-hour clock
// 12:30PM stays 12:30 and 12:05AM becomes 00:05. Well-formed text with an impossible value is
// rejected, not rolled over: Feb 30, hour 25, month 13.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseListDateTest,
    ::testing::Values(
        DateCase{"Jan 18 14:22", true, Civil(2026, 1, 18, 14, 22)},
        DateCase{"Mar  9 08:05", true, Civil(2026, 3, 9, 8, 5)},
        // A month after the current one in the current year belongs to last year, without time.
        DateCase{"Dec  5 10:00", true, Civil(2025, 12, 5)},
        DateCase{"Jan 18  2023", true, Civil(2023, 1, 18)},
        // An explicit year is never moved, in any form.
        DateCase{"Dec 31  2026", true, Civil(2026, 12, 31)},
        DateCase{"12-31-26  09:45A", true, Civil(2026, 12, 31, 9, 45)},
        DateCase{"12-31-2026  21:45", true, Civil(2026, 12, 31, 21, 45)},
        DateCase{"2026-12-31 12:00", true, Civil(2026, 12, 31, 12)},
        DateCase{"janv. 18 14:22", false, 0},
        DateCase{"18 d\xc3\xa9"
                 "c. 2025",
                 false, 0},
        DateCase{"01-18-23  09:45A", true, Civil(2023, 1, 18, 9, 45)},
        DateCase{"07-04-99  12:30PM", true, Civil(1999, 7, 4, 12, 30)},
        DateCase{"02-03-24  12:05AM", true, Civil(2024, 2, 3, 0, 5)},
        DateCase{"2023-01-18 09:45:30", true, Civil(2023, 1, 18, 9, 45, 30)},
        DateCase{"18 Jan 2023", true, Civil(2023, 1, 18)},
        DateCase{"September 1 2020", true, Civil(2020, 9, 1)}, DateCase{"----", false, 0},
        DateCase{"", false, 0}, DateCase{"yesterday", false, 0}, DateCase{"Feb 30 10:00", false, 0},
        DateCase{"Jan 18 25:00", false, 0}, DateCase{"13-13-23", false, 0}),
    [](const auto& info) { return CaseName(info, info.param.text); });

// The optional fields have equal defaults, so two entries differ only in what a case sets. The
// argument order is not the column order: permissions come last here but are column 4, before
// links, owner and group in 5 to 7.
FTP_ENTRY Entry(const char* name, const char* size, const char* type, const char* date,
                const char* links = "1", const char* owner = "ftp", const char* group = "ftp",
                const char* perms = "-rw-r--r--") {
  FTP_ENTRY e;
  e.szName = name;
  e.szSize = size;
  e.szTypeName = type;
  e.szDate = date;
  e.szLinks = links;
  e.szOwner = owner;
  e.szGroup = group;
  e.szPerms = perms;
  return e;
}

// Reduces a comparison to -1, 0 or 1, so the cases depend on its sign and not on its size.
int Sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

struct CompareCase {
  // Used directly as the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* label;
  FTP_ENTRY a;
  FTP_ENTRY b;
  int column;
  int connected;
  // The date direction. With it at 0 the date comparison itself is turned round: December 2025
  // against January 2026 gives 1 instead of -1.
  int ascending;
  int expected;  // sign
};
class CompareItemsTest : public ::testing::TestWithParam<CompareCase> {};
TEST_P(CompareItemsTest, OrdersThePair) {
  const CompareCase& c = GetParam();
  CompareContext ctx{c.connected, c.ascending, ListClock{2026, 3}};
  EXPECT_EQ(Sign(CompareItems(c.a, c.b, c.column, ctx)), c.expected);
  // Swapping the entries must flip the sign and leave equal pairs at 0; a sort gives no dependable
  // order without this.
  EXPECT_EQ(Sign(CompareItems(c.b, c.a, c.column, ctx)), -c.expected) << "antisymmetric";
}
// Sizes compare by value but links as text: 9 is less than 10 as a size, while "10" sorts before
// "9" as a link count. A date moved back a year loses its time, so "Dec  5 10:00" and "Dec  5
// 23:00" are equal. With connected at 0 even different dates are equal, and a column past 7 never
// orders anything.
INSTANTIATE_TEST_SUITE_P(
    Columns, CompareItemsTest,
    ::testing::Values(
        CompareCase{"NameIgnoresCase", Entry("apple", "", "", ""), Entry("Banana", "", "", ""), 0,
                    1, 1, -1},
        CompareCase{"NameEqualButCase", Entry("README", "", "", ""), Entry("readme", "", "", ""), 0,
                    1, 1, 0},
        CompareCase{"SizeByValue", Entry("a", "9", "", ""), Entry("b", "10", "", ""), 1, 1, 1, -1},
        CompareCase{"SizeTextCountsZero", Entry("a", "", "", ""), Entry("b", "1", "", ""), 1, 1, 1,
                    -1},
        CompareCase{"TypeIgnoresCase", Entry("a", "", "folder", ""),
                    Entry("b", "", "Text Document", ""), 2, 1, 1, -1},
        CompareCase{"DecemberOfLastYearBeforeJanuary", Entry("a", "", "", "Dec  5 10:00"),
                    Entry("b", "", "", "Jan  2 09:00"), 3, 1, 1, -1},
        CompareCase{"NewestFirstWhenDescending", Entry("a", "", "", "Dec  5 10:00"),
                    Entry("b", "", "", "Jan  2 09:00"), 3, 1, 0, 1},
        CompareCase{"ExplicitYear", Entry("a", "", "", "Jan 18  2023"),
                    Entry("b", "", "", "Jan 17  2024"), 3, 1, 1, -1},
        CompareCase{"SameDayDifferentTime", Entry("a", "", "", "Feb  1 10:00"),
                    Entry("b", "", "", "Feb  1 09:59"), 3, 1, 1, 1},
        CompareCase{"MovedBackLosesTheTime", Entry("a", "", "", "Dec  5 10:00"),
                    Entry("b", "", "", "Dec  5 23:00"), 3, 1, 1, 0},
        CompareCase{"InvalidBeforeValid", Entry("a", "", "", "junk"),
                    Entry("b", "", "", "Jan  2 09:00"), 3, 1, 1, -1},
        CompareCase{"TwoInvalidAreEqual", Entry("a", "", "", "junk"), Entry("b", "", "", "----"), 3,
                    1, 0, 0},
        CompareCase{"ProfileFolderDatesAreEqual", Entry("a", "", "", "Dec  5 10:00"),
                    Entry("b", "", "", "Jan  2 09:00"), 3, 0, 1, 0},
        CompareCase{"PermissionsAsText", Entry("a", "", "", "", "1", "", "", "drwxr-xr-x"),
                    Entry("b", "", "", "", "1", "", "", "-rw-r--r--"), 4, 1, 1, 1},
        CompareCase{"LinksAsText", Entry("a", "", "", "", "10"), Entry("b", "", "", "", "9"), 5, 1,
                    1, -1},
        CompareCase{"OwnerIgnoresCase", Entry("a", "", "", "", "1", "Root"),
                    Entry("b", "", "", "", "1", "ftp"), 6, 1, 1, 1},
        CompareCase{"Group", Entry("a", "", "", "", "1", "", "users"),
                    Entry("b", "", "", "", "1", "", "staff"), 7, 1, 1, 1},
        CompareCase{"OtherColumnsEqual", Entry("a", "", "", ""), Entry("b", "", "", ""), 8, 1, 1,
                    0}),
    [](const auto& info) { return std::string(info.param.label); });

struct ReplyCase {
  const char* reply;
  const char* path;
};
class ReplyDirPathTest : public ::testing::TestWithParam<ReplyCase> {};
TEST_P(ReplyDirPathTest, TakesThePathBetweenTheQuotes) {
  EXPECT_EQ(ReplyDirPath(GetParam().reply), GetParam().path);
}
// A missing closing quote takes the rest of the reply as the path. A reply with no quote at all,
// or nothing after the opening one, gives an empty path, and blanks inside the quotes are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyDirPathTest,
    ::testing::Values(ReplyCase{"257 \"/pub\" is current directory.", "/pub"},
                      ReplyCase{"257 \"/my docs/a b\"", "/my docs/a b"},
                      ReplyCase{"257 \"\" is current directory.", ""},
                      ReplyCase{"257 \"/no/closing/quote", "/no/closing/quote"},
                      ReplyCase{"257 \"", ""}, ReplyCase{"257", ""}, ReplyCase{"", ""}),
    [](const auto& info) { return CaseName(info, info.param.reply); });

}  // namespace
