// FEAT replies into the features record, the facts asked of MLST, and RFC 3659 times.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ftp/server_features.h"

namespace {

// Feeds literal FTP reply text to the parsers behind feature detection and compares the exact
// values that come back, with no socket or server involved. Each FEAT row pairs reply lines with a
// whole expected record, built by Offers and compared by Same, so a flag set by mistake fails a
// row just as a missing one does. The MLST and time tests loop over local tables and print the
// input of a failing row, because one test body covers many inputs.
struct FeatCase {
  const char* label;
  std::vector<std::string> lines;
  SERVER_FEATURES expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FeatCase. Without it a failing parameter would be printed as raw bytes instead of its label.
void PrintTo(const FeatCase& c, std::ostream* os) {
  *os << c.label;
}

// The seven flags are positional and all bool, so swapping two still compiles: the order is mlsd,
// mlst, size, mdtm, rest, utf8, epsv. The record is marked as answered in each case; rows for a
// refused or absent reply use a default SERVER_FEATURES instead.
SERVER_FEATURES Offers(bool mlsd, bool mlst, bool size, bool mdtm, bool rest, bool utf8, bool epsv,
                       std::string facts = {}) {
  SERVER_FEATURES f;
  f.bAnswered = true;
  f.bMlsd = mlsd;
  f.bMlst = mlst;
  f.bSize = size;
  f.bMdtm = mdtm;
  f.bRestStream = rest;
  f.bUtf8 = utf8;
  f.bEpsv = epsv;
  f.strMlstFacts = std::move(facts);
  return f;
}

// Compares member by member, so a field added to SERVER_FEATURES has to be added here too, or a
// wrong value in it would pass unnoticed.
bool Same(const SERVER_FEATURES& a, const SERVER_FEATURES& b) {
  return a.bAnswered == b.bAnswered && a.bMlsd == b.bMlsd && a.bMlst == b.bMlst &&
         a.bSize == b.bSize && a.bMdtm == b.bMdtm && a.bRestStream == b.bRestStream &&
         a.bUtf8 == b.bUtf8 && a.bEpsv == b.bEpsv && a.strMlstFacts == b.strMlstFacts;
}

class FeatReply : public ::testing::TestWithParam<FeatCase> {};

TEST_P(FeatReply, NamesWhatTheServerOffers) {
  const FeatCase& c = GetParam();
  const SERVER_FEATURES got = ParseFeatReply(c.lines);
  EXPECT_TRUE(Same(got, c.expected))
      << "answered " << got.bAnswered << " mlsd " << got.bMlsd << " mlst " << got.bMlst << " size "
      << got.bSize << " mdtm " << got.bMdtm << " rest " << got.bRestStream << " utf8 " << got.bUtf8
      << " epsv " << got.bEpsv << " facts \"" << got.strMlstFacts << "\"";
}

// An MLST line implies MLSD as well: "211-MLST type*;size*;" expects both flags plus the facts
// text, while a bare "mlsd" sets only its own flag. "REST" counts only with STREAM, and a verb
// must match as a whole word. "211 No extensions" still counts as answered, with nothing offered.
const FeatCase kFeatCases[] = {
    {"pyftpdlib",
     {"211-Features supported:", " EPRT", " EPSV", " MDTM", " MFMT",
      " MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;", " REST STREAM",
      " SIZE", " TVFS", " UTF8", "211 End FEAT."},
     Offers(true, true, true, true, true, true, true,
            "type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;")},
    {"vsftpd",
     {"211-Features:", " EPRT", " EPSV", " MDTM", " PASV", " REST STREAM", " SIZE", " TVFS",
      "211 End"},
     Offers(false, false, true, true, true, false, true)},
    {"odd_spacing_and_case",
     {"211-Extensions supported:", "mlsd", "   size   ", "\tMdTm", " rest   stream ", " utf8",
      " epsv", "211 END"},
     Offers(true, false, true, true, true, true, true)},
    {"code_on_every_line",
     {"211-Features:", "211-SIZE", "211-MDTM", "211-MLST type*;size*;", "211 End"},
     Offers(true, true, true, true, false, false, false, "type*;size*;")},
    {"rest_without_stream",
     {"211-x", " REST", " REST BLOCK", "211 End"},
     Offers(false, false, false, false, false, false, false)},
    {"lookalike_verbs_are_not_features",
     {"211-x", " SIZES", " MDTMX", " UTF8X", " EPSV4", " MLSDX", "211 End"},
     Offers(false, false, false, false, false, false, false)},
    {"one_line_reply_offers_nothing",
     {"211 No extensions"},
     Offers(false, false, false, false, false, false, false)},
    {"refused", {"500 Unknown command"}, SERVER_FEATURES{}},
    {"not_implemented", {"502 Command not implemented"}, SERVER_FEATURES{}},
    {"no_reply", {}, SERVER_FEATURES{}},
};

INSTANTIATE_TEST_SUITE_P(Replies, FeatReply, ::testing::ValuesIn(kFeatCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A star marks a fact the server already sends. One fact that is read but unstarred makes the
// answer name all the offered facts that are read, because OPTS MLST replaces the whole selection.
// So "Type*;Size;lang;" gives "Type;Size;": Size needs asking, Type must be repeated to survive,
// and lang is not read. An unstarred "unique" alone asks for nothing.
TEST(MlstFacts, AsksForTheFactsReadThatAreOfferedButNotSelected) {
  struct Case {
    std::string offered, wanted;
  };
  for (const Case& c : {
           Case{"type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;unix.gid;",
                "type;perm;size;modify;unix.mode;unix.uid;unix.gid;"},
           // Everything read is selected already: nothing to ask.
           Case{"type*;size*;modify*;UNIX.mode*;unique;", ""},
           Case{"", ""},
           Case{"Type*;Size;lang;", "Type;Size;"},
           Case{"type*;size*;modify*;perm*;unix.mode*;unix.owner;unix.group;",
                "type;size;modify;perm;unix.mode;unix.owner;unix.group;"},
       })
    EXPECT_EQ(WantedMlstFacts(c.offered), c.wanted) << c.offered;
}

// Results are seconds since 1970 in UTC, with any fraction dropped: "20240229235959.123" gives
// 1709251199, one second before March. Second 60 is accepted and lands on the next midnight, but
// hour 24, minute 60, days the month lacks and dates before 1970 give no value.
TEST(FtpTime, ReadsUtcTimesAndRejectsMalformedOnes) {
  struct Case {
    const char* text;
    std::optional<long long> seconds;
  };
  for (const Case& c : {
           Case{"20240131120000", 1706702400},
           Case{"20240131120000.5", 1706702400},
           Case{"20240229235959.123", 1709251199},
           Case{"19700101000000", 0},
           Case{"20241231235960", 1735689600},  // a leap second
           Case{"2024013112000", std::nullopt},
           Case{"20240131120000.", std::nullopt},
           Case{"20240131120000Z", std::nullopt},
           Case{"2024013112000a", std::nullopt},
           Case{"20241301000000", std::nullopt},
           Case{"20240132000000", std::nullopt},
           Case{"20230229000000", std::nullopt},
           Case{"20240431000000", std::nullopt},
           Case{"20240131240000", std::nullopt},
           Case{"20240131126000", std::nullopt},
           Case{"19691231235959", std::nullopt},
           Case{"-2024013112000", std::nullopt},
           Case{"", std::nullopt},
       })
    EXPECT_EQ(ParseFtpTimeValue(c.text), c.seconds) << c.text;

  // The reply must be code 213, a space and a full 14-digit time; a trailing space is tolerated.
  // Plain epoch seconds have only ten digits and are rejected, as is "213-", which opens a
  // multi-line reply.
  EXPECT_EQ(ParseMdtmReply("213 20240131120000"), 1706702400);
  EXPECT_EQ(ParseMdtmReply("213 20240131120000.25 "), 1706702400);
  EXPECT_EQ(ParseMdtmReply("213 1706702400"), std::nullopt);
  EXPECT_EQ(ParseMdtmReply("213-20240131120000"), std::nullopt);
  EXPECT_EQ(ParseMdtmReply("550 No such file"), std::nullopt);
  EXPECT_EQ(ParseMdtmReply("213"), std::nullopt);
}

}  // namespace
