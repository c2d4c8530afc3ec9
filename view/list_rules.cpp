/*
 * Listing texts become comparable values here, and numbers become the texts shown to the user. A
 * Modified text is cut into tokens, ParseListDate takes out the time and then reads a date from
 * what is left, and DateSortKey turns the result into one number for CompareItems. Nothing is kept
 * between calls: the clock and the sort direction come in as arguments, so equal arguments give
 * equal results.
 */
#include "view/list_rules.h"

#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

ListClock LocalClockNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0.
  return ListClock{tm.tm_year + 1900, tm.tm_mon + 1};
}

namespace {

// ASCII classes: listing texts are bytes, whatever the program's locale.
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool IsAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m indexes the table and must be 1 to 12; ParseListDate checks the month before it calls this.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 0001-01-01 in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Counts the whole years before y with their leap days, so 0001-01-01 gives 0 and 2023-01-18
  // gives 738520 + 17 = 738537.
  std::int64_t yy = y - 1;
  std::int64_t days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  return days + d - 1;
}

// used marks the tokens taken as the time, which the date pass then skips. text keeps the digits
// as written, because their count tells "23" from "0023".
struct Token {
  enum Kind { Num, Word, Sep } kind;
  std::string text;
  int value = 0;
  bool used = false;
};

std::vector<Token> Tokenize(const std::string& s) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsDigit(c)) {
      std::size_t j = i;
      long v = 0;
      while (j < s.size() && IsDigit(static_cast<unsigned char>(s[j]))) {
        // Growth stops at six significant digits: the value fits an int and is still too large for
        // any field, so the range checks refuse it.
        if (v < 100000) v = v * 10 + (s[j] - '0');
        ++j;
      }
      out.push_back({Token::Num, s.substr(i, j - i), static_cast<int>(v)});
      i = j;
    } else if (IsAlpha(c)) {
      std::size_t j = i;
      while (j < s.size() && IsAlpha(static_cast<unsigned char>(s[j]))) ++j;
      std::string w = s.substr(i, j - i);
      for (char& ch : w) ch = static_cast<char>(FoldCase(static_cast<unsigned char>(ch)));
      out.push_back({Token::Word, w});
      i = j;
    } else if (c == ' ' || c == '\t') {
      ++i;  // blanks only separate
    } else {
      // Each other byte is a token of its own, including every byte of a non-ASCII letter.
      out.push_back({Token::Sep, std::string(1, s[i])});
      ++i;
    }
  }
  return out;
}

int MonthFromWord(const std::string& w) {
  static const char* kMonths[12] = {"january",   "february", "march",    "april",
                                    "may",       "june",     "july",     "august",
                                    "september", "october",  "november", "december"};
  // Three letters are the least that tell the months apart; longer prefixes such as "sept" match
  // too, while "janv" matches none.
  if (w.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    if (std::string(kMonths[m]).compare(0, w.size(), w) == 0) return m + 1;
  }
  return 0;
}

bool IsWeekday(const std::string& w) {
  static const char* kDays[7] = {"monday", "tuesday",  "wednesday", "thursday",
                                 "friday", "saturday", "sunday"};
  if (w.size() < 3) return false;
  for (const char* d : kDays) {
    if (std::string(d).compare(0, w.size(), w) == 0) return true;
  }
  return false;
}

// Month first, as the default locale writes dates, unless only the other order makes sense.
void MonthAndDay(int a, int b, int& month, int& day) {
  const bool dayFirst = a > 12 && b <= 12;
  month = dayFirst ? b : a;
  day = dayFirst ? a : b;
}

int FullYear(int y, std::size_t digits) {
  // Two digits pivot at 30: "29" is 2029 and "30" is 1930. Longer years stand as written.
  if (digits <= 2) return y < 30 ? 2000 + y : 1900 + y;
  return y;
}

}  // namespace

// The time is taken out first, so that its numbers are not counted among those of the date; the
// count of the remaining numbers then decides how they are read.
ListDate ParseListDate(const std::string& text, const ListClock& now) {
  std::vector<Token> t = Tokenize(text);
  ListDate invalid;

  // Time of day: H:MM[:SS] with an optional A/P/AM/PM after it.
  int hour = 0, minute = 0, second = 0;
  bool haveTime = false;
  for (std::size_t i = 0; i + 2 < t.size() && !haveTime; ++i) {
    if (t[i].kind == Token::Num && t[i + 1].kind == Token::Sep && t[i + 1].text == ":" &&
        t[i + 2].kind == Token::Num) {
      hour = t[i].value;
      minute = t[i + 2].value;
      t[i].used = t[i + 1].used = t[i + 2].used = true;
      std::size_t k = i + 3;
      if (k + 1 < t.size() && t[k].kind == Token::Sep && t[k].text == ":" &&
          t[k + 1].kind == Token::Num) {
        second = t[k + 1].value;
        t[k].used = t[k + 1].used = true;
        k += 2;
      }
      if (k < t.size() && t[k].kind == Token::Word) {
        const std::string& w = t[k].text;
        bool pm = w == "p" || w == "pm";
        if (pm || w == "a" || w == "am") {
          // With a marker the hour must be 1 to 12. 12A becomes 0, 12P stays 12 and 2P becomes 14.
          // Any other word stays unused and is judged as part of the date.
          if (hour < 1 || hour > 12) return invalid;
          if (pm && hour != 12) hour += 12;
          if (!pm && hour == 12) hour = 0;
          t[k].used = true;
        }
      }
      haveTime = true;
    }
  }

  int month = 0;
  std::vector<const Token*> nums;
  for (const Token& tok : t) {
    if (tok.used) continue;
    if (tok.kind == Token::Word) {
      int m = MonthFromWord(tok.text);
      // The first month name counts; a second one, or a word that is neither month nor weekday,
      // makes the whole text invalid. Separators are ignored, so 01-18-23 and 01/18/23 read alike.
      if (m != 0 && month == 0) {
        month = m;
      } else if (!IsWeekday(tok.text)) {
        return invalid;
      }
    } else if (tok.kind == Token::Num) {
      nums.push_back(&tok);
    }
  }

  int year = now.year, day = 0;
  bool haveYear = true;
  if (month != 0) {
    if (nums.size() == 1) {
      // Beside a month name, a number up to 31 is a day without a year; a larger one is a year, so
      // "Jan 2023" means its first day.
      if (nums[0]->value <= 31) {
        day = nums[0]->value;
        haveYear = false;
      } else {
        year = FullYear(nums[0]->value, nums[0]->text.size());
        day = 1;
      }
    } else if (nums.size() == 2) {
      if (nums[0]->value > 31) {
        year = FullYear(nums[0]->value, nums[0]->text.size());
        day = nums[1]->value;
      } else {
        day = nums[0]->value;
        year = FullYear(nums[1]->value, nums[1]->text.size());
      }
    } else {
      return invalid;
    }
  } else if (nums.size() == 3) {
    int a = nums[0]->value, b = nums[1]->value, c = nums[2]->value;
    // A first number above 31 or with more than two digits is the year, as in 2023-01-18;
    // otherwise the year comes last, as in 01-18-23.
    if (a > 31 || nums[0]->text.size() > 2) {
      year = FullYear(a, nums[0]->text.size());
      month = b;
      day = c;
    } else {
      year = FullYear(c, nums[2]->text.size());
      MonthAndDay(a, b, month, day);
    }
  } else if (nums.size() == 2) {
    MonthAndDay(nums[0]->value, nums[1]->value, month, day);
    haveYear = false;
  } else if (nums.empty() && haveTime) {
    year = 1899, month = 12, day = 30;  // a time alone lies on the parser's day zero
  } else {
    return invalid;
  }

  // The month must be checked before DaysInMonth uses it as an index.
  if (year < 1 || year > 9999 || month < 1 || month > 12) return invalid;
  if (hour > 23 || minute > 59 || second > 59) return invalid;
  if (day < 1 || day > DaysInMonth(year, month)) return invalid;

  // Only a date shown with a time instead of a year is a recent one whose year is guessed; an
  // explicit year stands.
  if (!haveYear && haveTime && year == now.year && month > now.month) {
    --year;
    hour = minute = second = 0;
    // The day was checked against the current year: 29 February fits 2024 but not 2023.
    if (day > DaysInMonth(year, month)) return invalid;
  }
  ListDate d;
  d.valid = true;
  // The 64-bit day count makes the product 64-bit; 2023-01-18 14:22 gives 63809648520, too large
  // for 32 bits.
  d.seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return d;
}

std::int64_t DateSortKey(const ListDate& d) {
  // Valid dates are never below 0, so no date ties with an invalid text, and invalid texts tie
  // with each other.
  return d.valid ? d.seconds : std::numeric_limits<std::int64_t>::min();
}

std::int64_t SizeValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t v = 0;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 10 - 10;
  for (; i < text.size() && IsDigit(static_cast<unsigned char>(text[i])); ++i) {
    // Below the limit another digit cannot overflow; once it is reached, further digits are
    // dropped and the value stays large. Reading ends at the first non-digit, so "12 KB" gives 12.
    if (v < limit) v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

std::string FormatSizeText(double bytes) {
  char buf[64];
  if (bytes <= 0) return {};
  // The steps differ from the divisors: 1000 gives "1000 bytes", 1024 gives "1 KB" and 1000000
  // gives "1.00 MB".
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%.0f bytes", bytes);
  } else if (bytes < 1000000) {
    std::snprintf(buf, sizeof buf, "%.0f KB", bytes * 0.001);
  } else {
    std::snprintf(buf, sizeof buf, "%.2f MB", bytes * 0.000001);
  }
  return buf;
}

std::string ObjectCountText(int count) {
  return std::to_string(count) + " object(s)";
}
std::string SelectedCountText(int count) {
  return std::to_string(count) + " object(s) selected";
}

int CompareNoCase(const std::string& a, const std::string& b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = FoldCase(static_cast<unsigned char>(a[i]));
    unsigned char cb = FoldCase(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With an equal common part the shorter text comes first: "read" before "README".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareItems(const FTP_ENTRY& a, const FTP_ENTRY& b, int column, const CompareContext& ctx) {
  switch (column) {
    case 0:
      return CompareNoCase(a.szName, b.szName);
    case 1: {
      // Compared as numbers, so 9 comes before 10.
      std::int64_t x = SizeValue(a.szSize), y = SizeValue(b.szSize);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 2:
      return CompareNoCase(a.szTypeName, b.szTypeName);
    case 3: {
      // Returns before any parsing, so profile dates never affect the order.
      if (!ctx.bConnected) return 0;
      std::int64_t x = DateSortKey(ParseListDate(a.szDate, ctx.now));
      std::int64_t y = DateSortKey(ParseListDate(b.szDate, ctx.now));
      if (x == y) return 0;
      int earlierFirst = x < y ? -1 : 1;
      // This is the one column that applies a direction itself; the others are ascending whatever
      // ctx holds. Invalid dates come first when ascending and last when descending.
      return ctx.bDateAscending ? earlierFirst : -earlierFirst;
    }
    case 4:
      return CompareNoCase(a.szPerms, b.szPerms);
    case 5:
      return CompareNoCase(a.szLinks, b.szLinks);
    case 6:
      return CompareNoCase(a.szOwner, b.szOwner);
    case 7:
      return CompareNoCase(a.szGroup, b.szGroup);
    default:
      return 0;
  }
}

std::string ReplyDirPath(const std::string& replyLine) {
  // Index 5 is just past the three digits, the blank and the opening quote. Shorter lines end
  // here, as substr would throw for a start beyond the end.
  if (replyLine.size() <= 5) return {};
  std::size_t end = replyLine.find('"', 5);
  return replyLine.substr(5, end == std::string::npos ? std::string::npos : end - 5);
}
