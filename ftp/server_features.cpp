/*
 * Reads three kinds of server text without touching a connection: the FEAT reply, the facts
 * offered for MLST, and time stamps. ParseFeatReply keeps the facts text with its stars, which is
 * the form WantedMlstFacts needs to tell whether an OPTS command is worth sending. ParseMdtmReply
 * takes off the reply code and leaves the rest to ParseFtpTimeValue. Text of the wrong form yields
 * default features or nullopt, and no state is kept between calls.
 */
#include "ftp/server_features.h"

#include <utility>

#include "platform/text.h"

namespace {

using plat::EqualsNoCase;

// CR and LF too: a reply line may keep its line end.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  // The line end goes first, since blanks may stand before it.
  return plat::TrimBlanks(text);
}

// The features named by a verb alone.
constexpr std::pair<std::string_view, bool SERVER_FEATURES::*> kVerbs[] = {
    {"MLSD", &SERVER_FEATURES::bMlsd}, {"SIZE", &SERVER_FEATURES::bSize},
    {"MDTM", &SERVER_FEATURES::bMdtm}, {"UTF8", &SERVER_FEATURES::bUtf8},
    {"EPSV", &SERVER_FEATURES::bEpsv},
};

// The facts Ferrow reads from MLSD lines.
constexpr std::string_view kReadFacts[] = {"type",       "size",      "modify",
                                           "perm",       "unix.mode", "unix.owner",
                                           "unix.group", "unix.uid",  "unix.gid"};

bool IsReadFact(std::string_view fact) {
  for (std::string_view known : kReadFacts)
    if (EqualsNoCase(fact, known)) return true;
  return false;
}

// Checks nothing: the caller has made sure that the range lies inside text and holds digits.
int Digits(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

SERVER_FEATURES ParseFeatReply(const std::vector<std::string>& lines) {
  SERVER_FEATURES features;
  if (lines.empty() || lines.front().compare(0, 3, "211") != 0) return features;
  // Set before the lines are read, so a 211 without features still counts as an answer.
  features.bAnswered = true;
  // The first line names the reply, the last one ends it; a one-line 211 offers nothing.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A few servers repeat the code on every line ("211-SIZE").
    if (line.size() >= 4 && line.compare(0, 3, lines.front(), 0, 3) == 0 && line[3] == '-')
      line.remove_prefix(4);
    line = Trim(line);
    const auto blank = line.find_first_of(" \t");
    // Without a blank the position is npos, and substr takes the whole line as the verb.
    const std::string_view verb = line.substr(0, blank);
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : Trim(line.substr(blank));
    if (EqualsNoCase(verb, "MLST")) {
      // RFC 3659 lets a server announce MLSD through its MLST line, so one line sets both flags.
      features.bMlst = features.bMlsd = true;
      features.strMlstFacts.assign(rest);
    } else if (EqualsNoCase(verb, "REST")) {
      // The "or" keeps an earlier yes when another REST line has a different argument.
      features.bRestStream = features.bRestStream || EqualsNoCase(plat::TrimBlanks(rest), "STREAM");
    }
    for (const auto& [name, flag] : kVerbs)
      if (EqualsNoCase(verb, name)) features.*flag = true;
  }
  return features;
}

std::string WantedMlstFacts(const std::string& offered) {
  std::string wanted;
  bool missing = false;
  std::string_view rest = offered;
  // OPTS MLST replaces the server's selection, so facts already starred must be named again:
  // "type*;size;unique*;" gives "type;size;", while "type*;size*;unique;" gives an empty text.
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    std::string_view fact = Trim(rest.substr(0, semi));
    // Moved on before the continue below, or a skipped fact would be read again without end.
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    const bool selected = !fact.empty() && fact.back() == '*';
    if (selected) fact.remove_suffix(1);
    // Also skips the empty piece that a doubled semicolon leaves.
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
    // A dot with no digit after it is refused. The fraction is checked but does not enter the
    // result.
    if (text[14] != '.' || text.size() == 15) return std::nullopt;
    for (std::size_t i = 15; i < text.size(); ++i)
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int year = Digits(text, 0, 4), month = Digits(text, 4, 2), day = Digits(text, 6, 2);
  const int hour = Digits(text, 8, 2), minute = Digits(text, 10, 2), second = Digits(text, 12, 2);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays. 29 February passes here in any year and is
  // settled below; second 60 is a leap second and counts as the first second of the next minute.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  // Days since 1970 by the civil calendar (Howard Hinnant's days_from_civil): no library call
  // per line of a long listing.
  const int y = month <= 2 ? year - 1 : year;
  // The year is at least 1969 here, so the division never meets a negative number.
  const int era = y / 400;
  const int yoe = y - era * 400;
  // Days since 1 March, which puts the leap day last: 1 March gives 0, 29 February gives 337 + 28
  // = 365.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1 January 1970 has y 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 =
  // 0.
  const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<long long> ParseMdtmReply(std::string_view reply) {
  // The blank is part of the test, so a "213-" line is refused.
  if (reply.size() < 4 || reply.substr(0, 4) != "213 ") return std::nullopt;
  return ParseFtpTimeValue(Trim(reply.substr(4)));
}
