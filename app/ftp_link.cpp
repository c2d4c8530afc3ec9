#include "app/ftp_link.h"

#include <cctype>

#include "platform/socket.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Percent-decoding; nothing for a broken escape or a byte no command may carry.
std::optional<std::string> Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::string::size_type i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must be there: "%41" passes at i = 0, since 2 < 3, while "%4" is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after unescaping, so a raw line break and "%0D" or "%0A" are refused alike.
    if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

}  // namespace

bool IsFtpLink(const std::string& text) {
  static const char kScheme[] = "ftp://";
  if (text.size() < sizeof kScheme - 1) return false;
  for (std::string::size_type i = 0; i + 1 < sizeof kScheme; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  return true;
}

std::optional<FTP_LINK> ParseFtpLink(const std::string& text) {
  if (!IsFtpLink(text)) return std::nullopt;
  std::string rest = text.substr(6);
  // A fragment or query has no meaning for a folder.
  rest = rest.substr(0, rest.find_first_of("#?"));
  const std::string::size_type slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);

  FTP_LINK link;
  std::string hostPort = authority;
  // The last '@' ends the user info, so "ann:p@ss@host" gives the password "p@ss" and the host
  // "host".
  if (const std::string::size_type at = authority.rfind('@'); at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    hostPort = authority.substr(at + 1);
    const std::string::size_type colon = userInfo.find(':');
    std::optional<std::string> user = Decode(userInfo.substr(0, colon));
    if (!user) return std::nullopt;
    link.strUser = *user;
    // "ann:@host" carries an empty password and sets the flag; "ann@host" leaves it false.
    if (colon != std::string::npos) {
      std::optional<std::string> password = Decode(userInfo.substr(colon + 1));
      if (!password) return std::nullopt;
      link.strPassword = *password;
      link.bHasPassword = true;
    }
  }

  // "host", "host:port", "[v6]" or "[v6]:port"; "host:" is the default port, as in any URL.
  std::string host;
  unsigned short port = 0;
  if (!plat::SplitHostPort(hostPort, &host, &port)) return std::nullopt;
  if (host.find_first_of(" \t%") != std::string::npos) return std::nullopt;
  link.strHost = plat::JoinHostPort(host, port);

  // ";type=a" asks for a transfer type; it names no folder.
  if (const std::string::size_type type = path.rfind(";type="); type != std::string::npos)
    path.erase(type);
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Trailing slashes were removed while still encoded, so a path of just "%2F" survives and
  // becomes "/", the server's root.
  std::optional<std::string> dir = Decode(path);
  if (!dir) return std::nullopt;
  link.strRemoteDir = *dir;
  return link;
}
