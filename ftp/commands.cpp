// Remote directory and file commands: thin wrappers over Command with the fallbacks older
// servers need. Most return the first digit of the last reply (so 550 gives 5 here).

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ftp/ftp_session.h"
#include "ftp/listing_service.h"
#include "listing/listing_cache.h"

// Text of a PWD reply between the quotes that follow the code: 257 "/a ""b""" gives /a "b".
// A reply without the opening quote gives the text from index 5 on.
std::string DirFromPwdReply(const std::string& reply) {
  std::string dir;
  for (std::string::size_type i = 5; i < reply.size(); ++i) {
    if (reply[i] == '"') {
      // A doubled quote stands for one quote inside the name.
      if (i + 1 < reply.size() && reply[i + 1] == '"') {
        dir += '"';
        ++i;
        continue;
      }
      break;
    }
    dir += reply[i];
  }
  return dir;
}

namespace {

// "Error 0x%x creating dir %s" and "Error 0x%x changing to dir %s", the name kept whole.
std::string ErrorText(int r, const char* doing, const std::string& name) {
  char head[32];
  std::snprintf(head, sizeof head, "Error 0x%x ", static_cast<unsigned>(r));
  return head + std::string(doing) + " dir " + name;
}

// Why the name cannot go into a command, or nullptr when it can. A NUL would cut the command
// short at its %s and name another file; a line break would send a second command.
const char* UnsendableName(const std::string& name) {
  if (name.find('\0') != std::string::npos) return "Command not sent: the name contains a NUL byte";
  if (name.find_first_of("\r\n") != std::string::npos)
    return "Command not sent: it contains a line break";
  return nullptr;
}

// True (and said in pane 0) when the name cannot go into a command.
bool RefusedName(CFtpSession& session, const std::string& name) {
  const char* why = UnsendableName(name);
  if (!why) return false;
  session.m_nLastReply = 0;
  session.StatusText(0, "%s", why);
  return true;
}

// A command that may have changed the current directory's contents: unless the server refused
// it, the cached listings it touched are stale.
int MarkedChange(CFtpSession& session, int r, std::initializer_list<std::string> names) {
  const int replyClass = session.m_nLastReply / 100;
  if (replyClass != 4 && replyClass != 5) MarkChangedListings(session, names);
  return r;
}

}  // namespace

int CFtpSession::SendCwd(SOCKET sock, const std::string& name) {
  // Refused here, the change fails like a refused parameter; the connection is fine.
  if (RefusedName(*this, name)) {
    m_szReply = UnsendableName(name);
    return 5;
  }
  if (Command(sock, "CWD %s", name.c_str()) != 5) return m_nLastReply / 100;
  // Some old servers know only the X-form (500); others fail a first CWD now and then.
  if (m_nLastReply == 500)
    Command(sock, "XCWD %s", name.c_str());
  else
    Command(sock, "CWD %s", name.c_str());
  return m_nLastReply / 100;
}

int CFtpSession::ChangeDir(const std::string& name) {
  const std::string before = KnownCurrentDir(*this);
  // Only a directory that was entered is asked for: a PWD after a CWD that got a 4yz or no
  // reply at all would answer 2 for a change that did not happen.
  if (int r = SendCwd(m_sockCtrl, name); r != 2) return m_bSessionLost ? 0 : r;
  return ConfirmDir(before.empty() && (name.empty() || name.front() != '/')
                        ? std::string()
                        : NormalRemotePath(RemoteChildPath(before, name)));
}

int CFtpSession::ParentDir() {
  const std::string before = KnownCurrentDir(*this);
  const bool moved = SendCdup(m_sockCtrl) == 2;
  return ConfirmDir(moved && !before.empty() ? NormalRemotePath(RemoteChildPath(before, ".."))
                                             : before);
}

bool CFtpSession::EnterDir(const std::string& folder, std::string* why) {
  const int r = ChangeDir(folder);
  const std::string there = KnownCurrentDir(*this);
  if (r == 2 && there == folder) return true;
  if (r == 2) {
    *why = "Unable to return to " + folder + ": the server is in " + there;
  } else {
    *why = m_bSessionLost ? m_szLastError : "Unable to return to " + folder + ": " + m_szReply;
  }
  return false;
}

int CFtpSession::ConfirmDir(const std::string& expected) {
  // Until the PWD answers, the session stands where the change took it: a session lost on the
  // way (a 421 in place of the PWD reply) comes back there, not to the folder before.
  if (!expected.empty()) m_szCurDir = expected;
  const int r = SendPwd(m_sockCtrl);
  if (!(m_bSessionLost && m_nLastReply == 0)) m_szCurDir = m_szReply;
  return r;
}

std::string NormalRemotePath(const std::string& path) {
  if (path.empty() || path.front() != '/') return path;
  std::vector<std::string> parts;
  std::string::size_type at = 1;
  while (at <= path.size()) {
    const std::string::size_type end = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

int CFtpSession::SendCdup(SOCKET sock) {
  // Servers that do not know CDUP (500, 502) may still know its old X-form.
  if (Command(sock, "CDUP") == 5 && (m_nLastReply == 500 || m_nLastReply == 502))
    Command(sock, "XCUP");
  return m_nLastReply / 100;
}

int CFtpSession::SendPwd(SOCKET sock) {
  if (Command(sock, "PWD") == 5 && m_nLastReply == 500) Command(sock, "XPWD");
  // A 2yz other than 257 is a late reply to an earlier command (one a Cancel stopped waiting
  // for): the PWD's own answer follows at once. Taken for the folder, it names a wrong one.
  for (int late = 0; late < kMaxStrayReplies && m_nLastReply / 100 == 2 && m_nLastReply != 257 &&
                     AwaitReply(sock, kLateReplyWaitSeconds);
       ++late)
    GetReply(sock);
  return m_nLastReply / 100;
}

int CFtpSession::GetCurrentDir() {
  int r = SendPwd(m_sockCtrl);
  m_szCurDir.clear();
  // Text that answered nothing (a 421, a lost connection) names no directory.
  if (m_nLastReply == 0) return 0;
  if (m_szReply.empty()) return 5;
  m_szCurDir = DirFromPwdReply(m_szReply);
  return r;
}

int CFtpSession::MakeDir(const std::string& name) {
  if (RefusedName(*this, name)) return 0;
  if (Command(m_sockCtrl, "MKD %s", name.c_str()) != 5)
    return MarkedChange(*this, m_nLastReply / 100, {name});
  Command(m_sockCtrl, "XMKD %s", name.c_str());
  return MarkedChange(*this, m_nLastReply / 100, {name});
}

int CFtpSession::RemoveDir(const std::string& name) {
  if (RefusedName(*this, name)) return 0;
  if (Command(m_sockCtrl, "RMD %s", name.c_str()) != 5)
    return MarkedChange(*this, m_nLastReply / 100, {name});
  if (m_nLastReply == 500)
    Command(m_sockCtrl, "XRMD %s", name.c_str());
  else
    Command(m_sockCtrl, "RMD %s", name.c_str());
  return MarkedChange(*this, m_nLastReply / 100, {name});
}

int CFtpSession::DeleteRemoteFile(const std::string& name) {
  if (RefusedName(*this, name)) return 0;
  Command(m_sockCtrl, "DELE %s", name.c_str());
  return MarkedChange(*this, m_nLastReply / 100, {name});
}

int CFtpSession::RenameRemote(const std::string& oldName, const std::string& newName) {
  if (RefusedName(*this, oldName) || RefusedName(*this, newName)) return 0;
  if (Command(m_sockCtrl, "RNFR %s", oldName.c_str()) != 3) return 0;
  const int r = Command(m_sockCtrl, "RNTO %s", newName.c_str()) == 2 ? 1 : 0;
  return MarkedChange(*this, r, {oldName, newName});
}

int CFtpSession::ChangeMode(const std::string& mode, const std::string& name) {
  if (RefusedName(*this, mode) || RefusedName(*this, name)) return 0;
  // The listing shows the permissions: the current folder's is stale.
  return MarkedChange(*this, Command(m_sockCtrl, "SITE CHMOD %s %s", mode.c_str(), name.c_str()),
                      {});
}

int CFtpSession::MakeAndEnterDir(const std::string& name) {
  int r = MakeDir(name);
  // 5 covers a folder that already exists.
  if (r != 2 && r != 5) {
    Host().MessageBox(ErrorText(r, "creating", name));
    return 0;
  }
  r = ChangeDir(name);
  if (r != 2) {
    Host().MessageBox(ErrorText(r, "changing to", name));
    return 0;
  }
  return 1;
}

int CFtpSession::MakeDirPath(const std::string& path) {
  std::string rest = path;
  for (char& c : rest)
    if (c == '/') c = '\\';
  if (rest.empty()) return 1;
  if (rest.front() == '\\') {
    // The root of a Unix server is "/"; a backslash names no folder there.
    if (ChangeDir("/") != 2) return 0;
    rest.erase(0, 1);
  }
  while (!rest.empty()) {
    std::string::size_type sep = rest.find('\\');
    std::string element = rest.substr(0, sep);
    rest = sep == std::string::npos ? std::string() : rest.substr(sep + 1);
    if (element.empty()) continue;  // a doubled separator names no folder
    if (!MakeAndEnterDir(element)) return 0;
  }
  return 1;
}
