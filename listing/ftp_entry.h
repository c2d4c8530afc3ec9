// One remote directory entry or profile entry: the texts as the listing gave them.
#pragma once

#include <ostream>
#include <string>

struct FTP_ENTRY {
  std::string szName;
  std::string szType;  // "Folder", or the extension from GetExtension (".txt", ".unk")
  std::string szSize;
  std::string szTypeName;
  std::string szDate;
  std::string szPerms;
  std::string szLinks;
  std::string szOwner;
  std::string szGroup;
  // The target of a symbolic link (its line starts with 'l'); empty for everything else. The
  // name of a link keeps its arrow and target, as the listing shows it.
  std::string szLinkTarget;

  bool operator==(const FTP_ENTRY&) const = default;
};

std::ostream& operator<<(std::ostream& os, const FTP_ENTRY& e);

enum SYSTEM_TYPE : int {
  SYS_REFUSED = 5,  // SYST answered with a class-5 reply: listed like Unix
  SYS_UNIX = 6010,
  SYS_WINNT = 6014,
  SYS_BSD = 6016,
  SYS_MACOS = 6017,
  SYS_WFTPD = 6018,
};
