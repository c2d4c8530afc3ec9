// The text and ordering rules of the browser list, kept free of Qt so that the model, the
// benchmarks and the tests share one definition: size texts, totals, the sort comparison with
// its date rule, and the directory path of a PWD reply.
#pragma once

#include <cstdint>
#include <string>

#include "listing/ftp_entry.h"

// The local clock's year and month (1-12), passed in wherever a rule depends on "now".
struct ListClock {
  int year = 1970;
  int month = 1;
};
ListClock LocalClockNow();

// A Modified text as a point in civil time; invalid when the text is not a date.
struct ListDate {
  bool valid = false;
  std::int64_t seconds = 0;  // seconds since 0001-01-01 00:00 in local civil time
  bool operator==(const ListDate&) const = default;
};

// Parses a listing's date and time text ("Jan 18 14:22", "Jan 18  2023", "01-18-23  09:45A",
// "2023-01-18 09:45"). A missing year is the current one. Listings show recent files with a time
// instead of the year: such a date with a month after the current month is moved one year back
// and loses its time of day; a date with its year is never moved. Month names of other
// languages ("janv.") are not dates.
ListDate ParseListDate(const std::string& text, const ListClock& now);

// Sort key of a Modified text: invalid dates order before every valid one.
std::int64_t DateSortKey(const ListDate& d);

// The decimal value at the start of a text (leading blanks and a sign allowed); 0 for text
// that is not a number. 64 bits, so files over 2 GiB count with their real size.
std::int64_t SizeValue(const std::string& text);

// "%.0f bytes", "%.0f KB" (1000 bytes, from 1024 on), "%.2f MB"; empty for 0 and below.
std::string FormatSizeText(double bytes);
// "%i object(s)" and "%i object(s) selected".
std::string ObjectCountText(int count);
std::string SelectedCountText(int count);

// Case-insensitive byte comparison: ASCII letters fold, whatever the locale, and other bytes
// compare by value; negative, zero or positive.
int CompareNoCase(const std::string& a, const std::string& b);
inline unsigned char FoldCase(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// What a comparison needs to know besides the two records.
struct CompareContext {
  int bConnected = 0;      // 0: the profile folder, whose dates all compare equal
  int bDateAscending = 1;  // 1: oldest first
  ListClock now;
};

// The list's sort comparison by column 0-7 (Name, Size, Type, Modified, Permissions, Links,
// Owner, Group); any other column compares equal.
int CompareItems(const FTP_ENTRY& a, const FTP_ENTRY& b, int column, const CompareContext& ctx);

// The path inside a PWD reply line such as 257 "/pub" is current directory: the characters
// from index 5 up to the next double quote or the end; empty when there is none.
std::string ReplyDirPath(const std::string& replyLine);
