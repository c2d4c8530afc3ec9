// ftp:// links from the desktop: each part decoded, and links that could change what a
// command says refused.
#include "app/ftp_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

// Declared outside the unnamed namespace so that GoogleTest finds it through the namespace of
// FTP_LINK. The "(set)" mark tells an empty password from a missing one.
void PrintTo(const FTP_LINK& l, std::ostream* os) {
  *os << "{host=" << l.strHost << " user=" << l.strUser << " pass=" << l.strPassword
      << (l.bHasPassword ? "(set)" : "(none)") << " dir=" << l.strRemoteDir << "}";
}

namespace {

struct LinkCase {
  const char* text;
  // nullopt means the link must be refused; otherwise the whole record is compared, bHasPassword
  // included.
  std::optional<FTP_LINK> expected;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.text;
}

class FtpLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(FtpLinkTest, Parses) {
  EXPECT_EQ(ParseFtpLink(GetParam().text), GetParam().expected);
}

FTP_LINK Link(std::string host, std::string user, std::string dir) {
  FTP_LINK l;
  l.strHost = std::move(host);
  l.strUser = std::move(user);
  l.strRemoteDir = std::move(dir);
  return l;
}

FTP_LINK WithPassword(FTP_LINK l, std::string password) {
  l.strPassword = std::move(password);
  l.bHasPassword = true;
  return l;
}

// Parts are split before they are decoded: in "ann:s%40cret:x" the first colon ends the user, and
// %40 becomes a plain "@" in the password "s@cret:x". Likewise "%2Fsrv" yields an absolute "/srv",
// while the slash after the host is only a separator. An empty port is dropped, but 99999 or "21x"
// refuses the link. Encoded CR, LF and NUL are refused too, as are broken escapes such as "%2" and
// "%zz".
INSTANTIATE_TEST_SUITE_P(
    Links, FtpLinkTest,
    ::testing::Values(
        LinkCase{"ftp://example.org", Link("example.org", "", "")},
        LinkCase{"FTP://Example.org/", Link("Example.org", "", "")},
        LinkCase{"ftp://ann@127.0.0.1:2121/pub/docs/", Link("127.0.0.1:2121", "ann", "pub/docs")},
        LinkCase{"ftp://ann:s%40cret:x@host/", WithPassword(Link("host", "ann", ""), "s@cret:x")},
        LinkCase{"ftp://a%20b:@host", WithPassword(Link("host", "a b", ""), "")},
        LinkCase{"ftp://host/%2Fsrv/my%20dir", Link("host", "", "/srv/my dir")},
        LinkCase{"ftp://host/pub;type=d", Link("host", "", "pub")},
        LinkCase{"ftp://host:/pub?x=1#frag", Link("host", "", "pub")},
        LinkCase{"ftp://[::1]:2121/x", Link("[::1]:2121", "", "x")},
        LinkCase{"ftp://ann@[2001:db8::1]/pub", Link("[2001:db8::1]", "ann", "pub")},
        LinkCase{"ftp://[::1]:/x", Link("[::1]", "", "x")},
        LinkCase{"ftp://u@h/caf%C3%A9", Link("h", "u", "caf\xC3\xA9")},
        // Not links, or links that cannot be used as they stand.
        LinkCase{"http://host/", std::nullopt}, LinkCase{"ftp://", std::nullopt},
        LinkCase{"ftp://ann@/pub", std::nullopt}, LinkCase{"ftp://host:99999/", std::nullopt},
        LinkCase{"ftp://host:21x/", std::nullopt}, LinkCase{"ftp://[::1/", std::nullopt},
        LinkCase{"ftp://[::1]x/", std::nullopt}, LinkCase{"ftp://[]:21/", std::nullopt},
        LinkCase{"ftp://host/a%0D%0ADELE%20b", std::nullopt},
        LinkCase{"ftp://u%0Ax@host/", std::nullopt}, LinkCase{"ftp://host/a%00b", std::nullopt},
        LinkCase{"ftp://host/a%2", std::nullopt}, LinkCase{"ftp://host/%zz", std::nullopt}));

}  // namespace
