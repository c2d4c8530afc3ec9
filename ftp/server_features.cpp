#include "ftp/server_features.h"

#include <strings.h>

#include <ctime>

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The facts Ferrow reads from MLSD lines.
constexpr std::string_view kReadFacts[] = {"type",       "size",      "modify",
                                           "perm",       "unix.mode", "unix.owner",
                                           "unix.group", "unix.uid",  "unix.gid"};

bool IsReadFact(std::string_view fact) {
  for (std::string_view known : kReadFacts)
    if (SameWord(fact, known)) return true;
  return false;
}

int Digits(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

SERVER_FEATURES ParseFeatReply(const std::vector<std::string>& lines) {
  SERVER_FEATURES features;
  if (lines.empty() || lines.front().compare(0, 3, "211") != 0) return features;
  features.bAnswered = true;
  // The first line names the reply, the last one ends it; a one-line 211 offers nothing.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = Trim(lines[i]);
    const auto blank = line.find_first_of(" \t");
    const std::string_view verb = line.substr(0, blank);
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : Trim(line.substr(blank));
    if (SameWord(verb, "MLST")) {
      features.bMlst = features.bMlsd = true;
      features.strMlstFacts.assign(rest);
    } else if (SameWord(verb, "MLSD")) {
      features.bMlsd = true;
    } else if (SameWord(verb, "SIZE")) {
      features.bSize = true;
    } else if (SameWord(verb, "MDTM")) {
      features.bMdtm = true;
    } else if (SameWord(verb, "REST")) {
      features.bRestStream = features.bRestStream || SameWord(rest.substr(0, 6), "STREAM");
    } else if (SameWord(verb, "UTF8")) {
      features.bUtf8 = true;
    } else if (SameWord(verb, "EPSV")) {
      features.bEpsv = true;
    }
  }
  return features;
}

std::string WantedMlstFacts(const std::string& offered) {
  std::string wanted;
  bool missing = false;
  std::string_view rest = offered;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    std::string_view fact = Trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    const bool selected = !fact.empty() && fact.back() == '*';
    if (selected) fact.remove_suffix(1);
    if (!IsReadFact(fact)) continue;
    wanted.append(fact);
    wanted += ';';
    missing = missing || !selected;
  }
  return missing ? wanted : std::string();
}

std::optional<long long> ParseFtpTimeValue(std::string_view text) {
  if (text.size() < 14) return std::nullopt;
  for (std::size_t i = 0; i < 14; ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  // Fractions of a second may follow; nothing else may.
  if (text.size() > 14) {
    if (text[14] != '.' || text.size() == 15) return std::nullopt;
    for (std::size_t i = 15; i < text.size(); ++i)
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int year = Digits(text, 0, 4), month = Digits(text, 4, 2), day = Digits(text, 6, 2);
  const int hour = Digits(text, 8, 2), minute = Digits(text, 10, 2), second = Digits(text, 12, 2);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  return static_cast<long long>(timegm(&utc));
}

std::optional<long long> ParseMdtmReply(std::string_view reply) {
  if (reply.size() < 4 || reply.substr(0, 4) != "213 ") return std::nullopt;
  return ParseFtpTimeValue(Trim(reply.substr(4)));
}
