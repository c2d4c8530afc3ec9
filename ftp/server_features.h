// What a server says it offers in its FEAT reply, and the time stamps of RFC 3659 replies.
// Qt-free and pure: the engine keeps one record per connection (CFtpSession::Features()).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SERVER_FEATURES {
  bool bAnswered = false;  // FEAT gave a list (a server that refuses FEAT offers nothing)
  bool bMlsd = false;      // MLSD lists folders (offered as MLST or MLSD)
  bool bMlst = false;
  bool bSize = false;
  bool bMdtm = false;
  bool bRestStream = false;
  bool bUtf8 = false;
  bool bEpsv = false;
  std::string strMlstFacts;  // the MLST line's facts as offered ("type*;size*;unix.mode;")
};

// The features of a FEAT reply, given as its lines (the first and last carry the code). Verbs
// are matched without regard to letter case or the blanks around them.
SERVER_FEATURES ParseFeatReply(const std::vector<std::string>& lines);

// The OPTS MLST argument that asks for every fact Ferrow reads that the server offers; empty
// when those it offers are already all selected (marked '*'), or it offers none of them.
std::string WantedMlstFacts(const std::string& offered);

// A time of MDTM or of an MLSD "modify" fact, "YYYYMMDDHHMMSS[.sss]" in UTC, as seconds since
// 1970; nullopt for anything else (a field out of range, other characters, a bare number).
std::optional<long long> ParseFtpTimeValue(std::string_view text);
// The same from an MDTM reply line ("213 20240131120000").
std::optional<long long> ParseMdtmReply(std::string_view reply);
