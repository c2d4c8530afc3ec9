// ftp:// links, as a desktop hands them to the program ("ferrow ftp://ann@host:2121/pub").
#pragma once

#include <optional>
#include <string>

struct FTP_LINK {
  std::string strHost;  // "name" or "name:port", the form the connection sequence takes
  std::string strUser;  // empty when the link names none (an anonymous login)
  std::string strPassword;
  bool bHasPassword = false;
  // The folder to open: relative to the login folder, or absolute when the link's path began
  // with "%2F"; empty for the login folder itself.
  std::string strRemoteDir;
  bool operator==(const FTP_LINK&) const = default;
};

// True when the text starts with the ftp scheme (any letter case).
bool IsFtpLink(const std::string& text);

// The parts of an ftp:// link, percent-decoded. Nothing for a text that is not one, has no
// host, a bad port, or decodes to a byte that cannot go into a command (CR, LF, NUL).
std::optional<FTP_LINK> ParseFtpLink(const std::string& text);
