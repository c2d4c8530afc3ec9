#include "ftp/data_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "ftp/ftp_session.h"
#include "platform/files.h"

const char* DataModeKey(DataMode mode) {
  return mode == DataMode::Passive ? "PASSIVE" : "ACTIVE";
}

void SocketHandle::Reset(plat::SOCKET s) {
  if (m_sock != plat::INVALID_SOCKET && m_sock != s) plat::CloseSocket(m_sock);
  m_sock = s;
}

CDownloadFile& CDownloadFile::operator=(CDownloadFile&& other) noexcept {
  if (this == &other) return *this;
  Discard();
  m_fd = other.m_fd;
  other.m_fd = -1;
  m_temp = std::move(other.m_temp);
  m_target = std::move(other.m_target);
  m_bKeep = other.m_bKeep;
  other.m_bKeep = false;
  m_kept = std::move(other.m_kept);
  return *this;
}

bool CDownloadFile::Open(const std::string& target, unsigned mode) {
  Discard();
  m_kept.clear();
  m_target = target;
  // The copy it replaces is not read any more: its cached pages serve the new one.
  plat::ReleaseCachedPages(target);
  m_fd = plat::OpenTempBeside(target, static_cast<mode_t>(mode), &m_temp);
  return m_fd >= 0;
}

bool CDownloadFile::OpenPartial(const std::string& target, const std::string& partialPath,
                                long long offset, unsigned mode) {
  Discard();
  m_kept.clear();
  const int fd = ::open(partialPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) return false;
  struct stat st {};
  // Locked while written: another window resuming the same file must not write into it too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || offset < 0 || offset > st.st_size ||
      ::ftruncate(fd, static_cast<off_t>(offset)) != 0 ||
      ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
    ::close(fd);
    return false;
  }
  if (offset == 0) ::fchmod(fd, static_cast<mode_t>(mode));
  m_fd = fd;
  m_temp = partialPath;
  m_target = target;
  m_bKeep = true;
  return true;
}

void CDownloadFile::Discard() {
  if (m_fd < 0) return;
  struct stat st {};
  if (m_bKeep && ::fstat(m_fd, &st) == 0 && st.st_size > 0) {
    ::close(m_fd);
    m_kept = m_temp;
  } else if (m_bKeep) {
    ::close(m_fd);
    ::unlink(m_temp.c_str());
  } else {
    plat::DiscardTempFile(m_fd, m_temp);
  }
  m_fd = -1;
  m_bKeep = false;
}

// Closed and renamed, not synced: what the rename protects is the old file against a failed or
// aborted transfer, and an fsync of a large download would cost seconds of disk time while the
// remote original is still there.
bool CDownloadFile::Commit() {
  if (m_fd < 0) return false;
  const int fd = m_fd;
  m_fd = -1;
  m_bKeep = false;
  bool ok = ::close(fd) == 0;
  if (ok) ok = ::rename(m_temp.c_str(), m_target.c_str()) == 0;
  if (!ok) ::unlink(m_temp.c_str());
  return ok;
}

CDataConnection::~CDataConnection() {
  Close();
}

void CDataConnection::Close() {
  m_listener.Reset();
  m_data.Reset();
  m_session.m_sockListen = plat::INVALID_SOCKET;
}

CDataConnection::Setup CDataConnection::Prepare(DataMode mode) {
  Close();
  m_mode = mode;
  m_why.clear();
  if (mode == DataMode::Passive) return PreparePassive();
  m_listener.Reset(m_session.OpenDataListener(m_ctrl));
  if (m_listener) {
    m_session.m_sockListen = m_listener.Get();
    return Setup::Ready;
  }
  m_why = m_session.m_strListenFailure;
  // Without a reply the control connection is gone, and no mode helps.
  if (m_session.m_bAbort || (m_session.m_nLastReply == 0 && m_session.m_bSessionLost))
    return Setup::Failed;
  return Setup::ModeFailed;
}

CDataConnection::Setup CDataConnection::PreparePassive() {
  CFtpSession& s = m_session;
  unsigned short port = 0;
  if (!s.m_bEpsvRefused) {
    const int code = s.CommandCode(m_ctrl, "EPSV");
    if (code == 229) port = PortOf229(s.m_szReply);
    // A server that does not know EPSV will not learn it for the next transfer.
    if (code == 500 || code == 502) s.m_bEpsvRefused = true;
    if (code == 0 || s.m_bAbort) {
      m_why = s.NoReplyText(" To EPSV");
      return Setup::Failed;
    }
    // Any other answer (522 for a family the server does not do, 550 where a firewall
    // rules it out, a 229 without a port) leaves PASV to try: it names only the port we use.
  }
  if (port == 0) {
    const int code = s.CommandCode(m_ctrl, "PASV");
    if (code == 0 || s.m_bAbort) {
      m_why = s.NoReplyText(" To PASV");
      return Setup::Failed;
    }
    if (code == 227) port = PortOf227(s.m_szReply);
    if (port == 0) {
      m_why = code == 227 ? "Unusable Passive Mode Reply: " + s.m_szReply : s.m_szReply;
      return Setup::ModeFailed;
    }
  }
  return ConnectTo(port);
}

// Always the control connection's peer: the address a 227 names is the server's private one
// behind NAT at best, and at worst a third host the server wants us to reach.
CDataConnection::Setup CDataConnection::ConnectTo(unsigned short port) {
  sockaddr_storage peer{};
  if (plat::GetPeerName(m_ctrl, &peer) != 0) peer = m_session.m_addrRemote;
  plat::SetAddressPort(peer, ntohs(port));
  SocketHandle s(plat::Socket(peer.ss_family));
  // A filtered port never answers: the wait is the data connection's own, not the time limit.
  const int limit = plat::TimeLimit();
  plat::SetTimeLimit(m_session.DataConnectionWait());
  const bool connected = s && plat::Connect(s.Get(), peer) == 0;
  const int error = connected ? 0 : plat::LastError();
  plat::SetTimeLimit(limit);
  if (!connected) {
    if (m_session.m_bAbort || error == plat::WSAEINTR) return Setup::Failed;
    m_why = "No Data Connection: " + CFtpSession::WinsockErrorText(error);
    return Setup::ModeFailed;
  }
  m_session.m_addrPeer = peer;
  m_data = std::move(s);
  return Setup::Ready;
}

plat::SOCKET CDataConnection::Open() {
  if (m_mode == DataMode::Passive) {
    m_session.m_nEarlyReply = 0;
    return Secured(m_data.Release());
  }
  plat::SOCKET s = Secured(m_session.WaitForDataConnection(m_ctrl));
  Close();
  return s;
}

// In active mode too we are the TLS client: the server connects, we start the handshake.
plat::SOCKET CDataConnection::Secured(plat::SOCKET s) {
  if (s == plat::INVALID_SOCKET || m_session.StartDataTls(s)) return s;
  const int error = plat::LastError();
  plat::CloseSocket(s);
  plat::SetLastError(error);
  return plat::INVALID_SOCKET;
}

namespace {

// Digits at text[i...] as a number, at most `most`; -1 when there are none.
long NumberAt(const std::string& text, std::string::size_type& i, long most) {
  long value = -1;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = (value < 0 ? 0 : value * 10) + (text[i] - '0');
    if (value > most) return -1;
    ++i;
  }
  return value;
}

}  // namespace

// "229 Entering Extended Passive Mode (|||6446|)": the delimiter is whatever the server chose.
unsigned short CDataConnection::PortOf229(const std::string& reply) {
  std::string::size_type open = reply.find('(', 3);
  if (open == std::string::npos || open + 4 >= reply.size()) return 0;
  const char d = reply[open + 1];
  if (reply[open + 2] != d || reply[open + 3] != d) return 0;
  std::string::size_type i = open + 4;
  long port = NumberAt(reply, i, 65535);
  if (port <= 0 || i >= reply.size() || reply[i] != d) return 0;
  return htons(static_cast<unsigned short>(port));
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", with or without the parentheses.
unsigned short CDataConnection::PortOf227(const std::string& reply) {
  for (std::string::size_type start = 4; start < reply.size(); ++start) {
    if (!std::isdigit(static_cast<unsigned char>(reply[start]))) continue;
    std::string::size_type i = start;
    long part[6];
    int n = 0;
    for (; n < 6; ++n) {
      part[n] = NumberAt(reply, i, 255);
      if (part[n] < 0) break;
      if (n < 5) {
        if (i >= reply.size() || reply[i] != ',') break;
        ++i;
      }
    }
    if (n == 6) {
      long port = part[4] * 256 + part[5];
      return port == 0 ? 0 : htons(static_cast<unsigned short>(port));
    }
    // Skip past this run of digits.
    while (start + 1 < reply.size() && std::isdigit(static_cast<unsigned char>(reply[start + 1])))
      ++start;
  }
  return 0;
}
