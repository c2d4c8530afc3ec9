// Data connections and transfers: the active-mode listener, the choice of the data connection
// mode with its fallback, the retrieve and store drivers, the copy loops and the abort of a
// running retrieve.
//
// The copy loops keep the per-block contract (progress in blocks of nRecvBytes / nSendBytes,
// the abort flag tested between socket calls) but move large amounts per system call: one
// buffer of at least kIoBytes is filled by recv and written to the file in one go, and an
// upload reads that much and hands it to send at once. Events are pumped on a short clock
// and the texts are refreshed a few times a second, which is all a person can read.

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <utility>

#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "ftp/listing_service.h"
#include "ftp/resume_record.h"
#include "listing/list_helper.h"
#include "listing/listing_cache.h"
#include "listing/mlsd.h"
#include "listing/names.h"
#include "platform/files.h"
#include "platform/format.h"

namespace {

// 64 KiB per system call: few calls, and a buffer that stays in the CPU's caches; 1 MiB
// writes measured at twice the system time per byte of a download (bench/).
constexpr std::size_t kIoBytes = 1 << 16;
// Over TLS the copy loops move this much at a time: what was just decrypted (or read) is
// still in the processor's cache when it is written (or encrypted).
constexpr std::size_t kTlsWriteBytes = 128 << 10;
constexpr long long kPumpEveryUs = 5000;
constexpr long long kTextEveryUs = 250000;
// Progress range while the size of a listing is unknown: the bar wraps around.
constexpr long kUnknownRange = 100;
// How long the abort sequence waits for the reply to ABOR after a completed transfer.
constexpr int kAbortReplyWaitMs = 1000;
// How long replies that follow a stray one are waited for.
constexpr int kStrayReplyWaitMs = 500;
// A resume asks for this much of the partial's end again (at most half of it), to compare.
constexpr long long kResumeOverlap = 4096;

long long NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* TypeName(char type) {
  switch (type) {
    case 'A':
      return "ASCII";
    case 'L':
      return "L 8";
    default:
      return "Binary";
  }
}

// A block setting from the registry; nonsense values fall back, huge ones are capped so that
// the buffer that fits one block stays allocatable.
constexpr int kMaxBlock = 16 << 20;
int BlockSize(int setting, int fallback) {
  return setting <= 0 ? fallback : std::min(setting, kMaxBlock);
}

// The size in a preliminary reply such as "150 Opening BINARY mode data connection for f
// (1234 bytes).", or -1.
long long SizeFromPreliminary(const std::string& reply) {
  for (std::string::size_type open = reply.rfind('('); open != std::string::npos;
       open = open == 0 ? std::string::npos : reply.rfind('(', open - 1)) {
    std::string::size_type i = open + 1;
    long long value = 0;
    std::string::size_type digits = 0;
    while (i < reply.size() && std::isdigit(static_cast<unsigned char>(reply[i])) && digits < 18) {
      value = value * 10 + (reply[i] - '0');
      ++i;
      ++digits;
    }
    if (digits > 0 && reply.compare(i, 6, " bytes") == 0) return value;
  }
  return -1;
}

// A listed size text ("1234"); -1 for anything that is not a plain decimal number.
long long SizeFromText(const std::string& text) {
  std::string::size_type b = text.find_first_not_of(' ');
  std::string::size_type e = text.find_last_not_of(' ');
  if (b == std::string::npos || e - b + 1 > 18) return -1;
  long long value = 0;
  for (std::string::size_type i = b; i <= e; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The process's umask, read without changing it (umask() would change it for a moment, for
// every thread).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

// A new download gets the permission bits of the regular file it replaces, else what the
// umask allows. Never setuid, setgid or sticky: the bytes are new, and a link planted at the
// name must not lend its target's mode (the rename replaces the link itself).
mode_t ModeForDownload(const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  return 0666 & ~CurrentUmask();
}

bool WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

ssize_t ReadSome(int fd, char* data, std::size_t length) {
  for (;;) {
    ssize_t n = ::read(fd, data, length);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A line break in a name would end the command early, a NUL would cut it short at the %s:
// Command refuses such lines, and the transfer is refused before a data connection is set up
// for it. The reason to show, or nullptr when the command can go out.
const char* UnsendableReason(const std::string& command) {
  if (command.find_first_of("\r\n") != std::string::npos) return "Name Contains A Line Break";
  if (command.find('\0') != std::string::npos) return "Name Contains A NUL Byte";
  return nullptr;
}

bool IsFailureClass(int c) {
  return c == 4 || c == 5 || c == 550;
}

}  // namespace

bool IsSafeLocalName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A NUL would end the local path early and name a different file.
  return name.find_first_of(std::string("\\/:\0", 4)) == std::string::npos;
}

void CFtpSession::PumpIfDue(bool all) {
  long long now = NowUs();
  if (now < m_nNextPumpUs) return;
  m_nNextPumpUs = now + kPumpEveryUs;
  if (all)
    Host().PumpAllMessages();
  else
    PumpOneMessage();
}

// True when a handler released the data socket of the running transfer: its number may
// already belong to another socket.
bool CFtpSession::DataSocketGone(SOCKET data) {
  if (!m_bDriverVerdict || m_sockData == data) return false;
  plat::SetLastError(plat::WSAENOTSOCK);
  return true;
}

int CFtpSession::DataRecv(SOCKET data, void* buf, std::size_t len) {
  return SocketRecv(data, buf, len);
}

int CFtpSession::DataSend(SOCKET data, const void* buf, std::size_t len) {
  return SocketSend(data, buf, len);
}

int CFtpSession::SendType(SOCKET ctrl, char type) {
  if (type == m_cCurType) return 0;
  if (type == 'L')
    Command(ctrl, "TYPE L 8");
  else
    Command(ctrl, "TYPE %c", type);
  m_cCurType = type;
  return 1;
}

SOCKET CFtpSession::OpenDataListener(SOCKET ctrl) {
  m_strListenFailure = "Unable To Open A Data Connection";
  // Bound to the local end of the control connection, the one address the server reaches us
  // at: on every other interface nobody has any business connecting.
  sockaddr_storage ctrlLocal{};
  if (plat::GetSockName(ctrl, &ctrlLocal) != 0) return plat::INVALID_SOCKET;
  SOCKET s = plat::Socket(ctrlLocal.ss_family);
  if (s == plat::INVALID_SOCKET) return plat::INVALID_SOCKET;
  m_addrLocal = ctrlLocal;
  plat::SetAddressPort(m_addrLocal, 0);
  if (plat::Bind(s, m_addrLocal) != 0 || plat::GetSockName(s, &m_addrLocal) != 0 ||
      plat::Listen(s, 1) != 0) {
    plat::CloseSocket(s);
    return plat::INVALID_SOCKET;
  }
  const unsigned port = plat::AddressPort(m_addrLocal);
  // PORT carries only an IPv4 address; EPRT names the family, and IPv6 needs it.
  in_addr v4{};
  const bool ipv4 = plat::IPv4Of(m_addrLocal, &v4);
  const auto* ip = reinterpret_cast<const unsigned char*>(&v4.s_addr);
  const int ok =
      ipv4 ? Command(ctrl, "PORT %d,%d,%d,%d,%d,%d", ip[0], ip[1], ip[2], ip[3], (port >> 8) & 0xff,
                     port & 0xff)
           : Command(ctrl, "EPRT |2|%s|%u|", plat::AddressText(m_addrLocal).c_str(), port);
  // A refused PORT (a client behind NAT) means no data connection will come: a transfer
  // command sent anyway would still truncate the remote file on some servers.
  if (ok != 2) {
    m_strListenFailure =
        m_nLastReply == 0 ? NoReplyText(ipv4 ? " To PORT" : " To EPRT") : m_szReply;
    plat::CloseSocket(s);
    return plat::INVALID_SOCKET;
  }
  return s;
}

void CFtpSession::ForgetServerRefusals() {
  m_bSizeRefused = false;
  m_bMdtmRefused = false;
  m_bMlsdRefused = false;
  m_bListAllRefused = false;
  m_features = SERVER_FEATURES{};
  m_bFeatReplyOwed = false;
  m_listedTimes.clear();
  m_bRenameRefused = false;
  m_bRenameWorks = false;
  m_bDotTempRefused = false;
  m_bTempNamesRefused = false;
  m_bTempNamesTried = false;
  m_bListSizeRefused = false;
  m_bNoSizeCheckSaid = false;
  m_bEpsvRefused = false;
  m_bDataModeSettled = false;
  m_bFallbackTried = false;
  m_strDataModeNote.clear();
  m_nRestStream = -1;
  m_bMdtmRefused = false;
  m_bRestUntrusted = false;
  m_bMlstRefused = false;
  m_bFileListingUseless = false;
  m_bUncheckedSaid = false;
}

void CFtpSession::UseDataMode(const std::string& pasvKey, std::function<void(DataMode)> keepFound) {
  m_options.dataMode = pasvKey;
  m_options.keepDataMode = std::move(keepFound);
  m_bDataModeSettled = false;
  m_bFallbackTried = false;
}

DataMode CFtpSession::DataModeInForce() const {
  if (m_bDataModeSettled) return m_dataMode;
  if (m_options.dataMode == "ACTIVE") return DataMode::Active;
  if (m_options.dataMode == "PASSIVE") return DataMode::Passive;
  return Settings().bPassive ? DataMode::Passive : DataMode::Active;
}

int CFtpSession::WaitWithinTimeLimit(int seconds) {
  const int limit = plat::TimeLimit();
  return limit > 0 ? std::min(limit, seconds) : seconds;
}

int CFtpSession::DataConnectionWait() const {
  if (m_bDataModeSettled) return plat::TimeLimit();
  return WaitWithinTimeLimit(kFirstDataWait);
}

namespace {
const char* ModeName(DataMode mode) {
  return mode == DataMode::Passive ? "Passive" : "Active";
}
}  // namespace

// The mode given first, and the other once when that one cannot carry data here (and no mode
// has worked yet on this connection).
CDataConnection::Setup CFtpSession::PrepareData(CDataConnection& conn, DataMode first,
                                                bool mayFallBack) {
  CDataConnection::Setup setup = conn.Prepare(first);
  if (setup != CDataConnection::Setup::ModeFailed || !mayFallBack || m_bDataModeSettled ||
      m_bFallbackTried)
    return setup;
  // Once per connection: where neither mode works, every file would pay for both.
  m_bFallbackTried = true;
  const std::string firstWhy = conn.Why();
  StatusText(0, "%s Mode Failed (%s): Trying %s Mode", ModeName(first), firstWhy.c_str(),
             ModeName(OtherMode(first)));
  setup = conn.Prepare(OtherMode(first));
  // The first refusal is the one that tells what the server does not do.
  if (setup != CDataConnection::Setup::Ready) conn.SetWhy(firstWhy);
  return setup;
}

// The first data connection of the session that opened settles its mode; one found by a
// fallback is said and kept in the profile, so the next connection starts with it.
void CFtpSession::DataModeWorked(DataMode mode) {
  if (m_bDataModeSettled) return;
  const DataMode chosen = DataModeInForce();
  m_dataMode = mode;
  m_bDataModeSettled = true;
  if (mode == chosen) return;
  m_strDataModeNote = plat::FormatText("%s Mode Failed: Using %s Mode With %s", ModeName(chosen),
                                       ModeName(mode), m_strHost.c_str());
  StatusText(0, "%s", m_strDataModeNote.c_str());
  if (m_options.keepDataMode) m_options.keepDataMode(mode);
}

// Shown again once the transfer that found the mode is over: its own texts covered it.
void CFtpSession::ShowDataModeNote() {
  if (m_strDataModeNote.empty()) return;
  StatusText(0, "%s", m_strDataModeNote.c_str());
  m_strDataModeNote.clear();
}

// The server accepted the command but its data connection never came (a firewall in
// between): ABOR ends the attempt and its replies are read, so that none of them answers
// what the other mode sends. False when the control connection gave no reply.
bool CFtpSession::DrainForFallback(SOCKET ctrl) {
  const int r = AbortRetrieve(ctrl, plat::INVALID_SOCKET);
  m_bAbort = 0;
  return r != 0;
}

// A data connection that never came in the first try of the session's first mode: the other
// mode is tried once, with mode and firstWhy set for the retry. False when that is not to be.
bool CFtpSession::FallBackAfterNoData(SOCKET ctrl, const CDataConnection& conn, int attempt,
                                      int why, DataMode& mode, std::string& firstWhy) {
  if (conn.Mode() != mode || !MayRetryInOtherMode(attempt, why) || !DrainForFallback(ctrl))
    return false;
  m_bFallbackTried = true;
  firstWhy = "No Data Connection: " + WinsockErrorText(why);
  mode = OtherMode(conn.Mode());
  StatusText(0, "%s Mode Failed (No Data Connection): Trying %s Mode", ModeName(conn.Mode()),
             ModeName(mode));
  return true;
}

// True when a data connection that timed out in the first try may be tried in the other mode.
bool CFtpSession::MayRetryInOtherMode(int attempt, int why) const {
  return attempt == 0 && why == plat::WSAETIMEDOUT && m_nEarlyReply == 0 && !m_bDataModeSettled &&
         !m_bFallbackTried;
}

// A failure the engine found itself: pane 0 and the reply buffer both name it, so that a
// caller showing the last reply shows this and not what an earlier command was told.
void CFtpSession::TransferFailure(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = plat::FormatV(format, args);
  va_end(args);
  StatusText(0, "%s", text.c_str());
  m_szReply = text;
  m_strTransferWhy = std::move(text);
}

// Waits for the server's data connection on m_sockListen, at most DataConnectionWait(). Only
// the control connection's peer may connect; anyone else is closed and the wait goes on, for
// at most kFirstDataWait more (a server whose data comes from another address would otherwise
// cost the whole time limit per file). A reply that arrives on the control connection
// meanwhile is read: a completion (some servers send it before the data) is kept in
// m_nEarlyReply, a refusal ends the wait.
SOCKET CFtpSession::WaitForDataConnection(SOCKET ctrl) {
  m_nEarlyReply = 0;
  sockaddr_storage ctrlPeer{};
  if (plat::GetPeerName(ctrl, &ctrlPeer) != 0) ctrlPeer = m_addrRemote;
  int limit = DataConnectionWait();
  long long deadline = NowUs() + static_cast<long long>(limit) * 1000000;
  for (;;) {
    // Checked first, so that a stream of strangers cannot keep the wait going either.
    if (limit > 0 && NowUs() >= deadline) {
      plat::SetLastError(plat::WSAETIMEDOUT);
      return plat::INVALID_SOCKET;
    }
    pollfd fds[2] = {{m_sockListen, POLLIN, 0}, {ctrl, POLLIN, 0}};
    nfds_t count = m_nEarlyReply == 0 ? 2 : 1;
    int n = ::poll(fds, count, 10);
    if (n < 0 && errno != EINTR) {
      plat::SetLastError(plat::WinsockFromErrno(errno));
      return plat::INVALID_SOCKET;
    }
    if (n > 0 && (fds[0].revents & (POLLNVAL | POLLERR))) {
      plat::SetLastError(plat::WSAENOTSOCK);
      return plat::INVALID_SOCKET;
    }
    if (n > 0 && (fds[0].revents & POLLIN)) {
      sockaddr_storage peer{};
      SOCKET s = plat::Accept(m_sockListen, &peer);
      if (s == plat::INVALID_SOCKET) return plat::INVALID_SOCKET;
      if (plat::SameHost(peer, ctrlPeer)) {
        m_addrPeer = peer;
        return s;
      }
      StatusText(0, "Refused Data Connection From %s", plat::AddressText(peer).c_str());
      plat::CloseSocket(s);
      const long long soon = NowUs() + static_cast<long long>(kFirstDataWait) * 1000000;
      if (limit <= 0 || soon < deadline) deadline = soon;
      limit = kFirstDataWait;
      continue;
    }
    if (n > 0 && count == 2 && fds[1].revents != 0) {
      int c = GetReply(ctrl);
      if (c == 2) {
        m_nEarlyReply = 2;
      } else if (c != 1) {
        m_nEarlyReply = c == 0 ? -1 : c;
        plat::SetLastError(plat::WSAECONNABORTED);
        return plat::INVALID_SOCKET;
      }
      continue;
    }
    PumpOneMessage();
    if (m_bAbort) {
      plat::SetLastError(plat::WSAEINTR);
      return plat::INVALID_SOCKET;
    }
  }
}

// The transfer command got no preliminary reply: show what the server said instead. A
// completion reply cannot answer a transfer command: a stray reply came first, and the real
// answer with whatever follows it is read and dropped, so that it cannot answer the next
// command.
int CFtpSession::TransferRefused(SOCKET ctrl) {
  if (m_nLastReply == 0) return TransferSetupFailure(NoReplyText("").c_str());
  const std::string shown = m_szReply;
  const int code = m_nLastReply;
  int r = TransferSetupFailure(shown.c_str());
  for (int i = 0; code / 100 == 2 && i < 8; ++i) {
    if (!ReplyWaiting(ctrl, kStrayReplyWaitMs) || GetReply(ctrl) == 0) break;
  }
  m_szReply = shown;
  m_nLastReply = code;
  return r;
}

int CFtpSession::TransferCommand(SOCKET ctrl, const std::string& command) {
  int c = Command(ctrl, "%s", command.c_str());
  // A 2yz that nothing follows stays the answer (and is refused as one).
  for (int i = 0; c == 2 && i < kMaxStrayReplies && AwaitReply(ctrl, plat::TimeLimit()); ++i) {
    m_nLastReply = 0;
    c = GetReply(ctrl);
  }
  return c;
}

bool CFtpSession::AwaitReply(SOCKET ctrl, int seconds) {
  const long long deadline = NowUs() + static_cast<long long>(seconds > 0 ? seconds : 60) * 1000000;
  while (NowUs() < deadline) {
    if (ReplyWaiting(ctrl, 10)) return true;
    PumpOneMessage();
    if (m_bAbort) return false;
  }
  return false;
}

// What to say when a command got no reply, with the session's own end (a 421, the time
// limit) when that is why.
std::string CFtpSession::NoReplyText(const char* when) const {
  std::string text = "No Reply From " + m_strHost + when;
  if (m_bSessionLost && !m_szLastError.empty()) text += ": " + m_szLastError;
  return text;
}

int CFtpSession::TransferSetupFailure(const char* why) {
  if (why != nullptr) TransferFailure("%s", why);
  if (Settings().bSound) Host().Beep(BeepKind::Exclamation);
  return 0;
}

bool CFtpSession::FinishDownload(bool commit) {
  if (!m_download.IsOpen()) return false;
  if (!commit) {
    m_download.Discard();
    // Noted, so that one never resumed is cleared away in time.
    if (!KeptPartial().empty() && !Settings().strProgramDir.empty())
      NotePartial(PartialListFile(Settings().strProgramDir), KeptPartial());
    return false;
  }
  if (m_download.Commit()) return true;
  TransferFailure("Unable To Save %s", m_download.Target().c_str());
  return false;
}

// Telnet IP and DM around ABOR, as urgent data, so the server stops a transfer it is busy
// with; then the reply to the transfer and the reply to ABOR are read.
int CFtpSession::AbortRetrieve(SOCKET ctrl, SOCKET data) {
  static const char kInterrupt[3] = {'\xff', '\xf4', '\xff'};
  if (TlsOf(ctrl)) {
    // Urgent data cannot go through TLS: the server reads ABOR as the next command.
    if (SendAll(ctrl, "ABOR\r\n", 6) < 6) Host().MessageBox("Error Aborting");
  } else {
    if (SendAll(ctrl, kInterrupt, 3, plat::kMsgOob) < 3) Host().MessageBox("Error Aborting");
    char abor[8];
    std::snprintf(abor, sizeof abor, "%cABOR\r\n", 242);
    SendAll(ctrl, abor, 7, plat::kMsgOob);
  }
  if (data != plat::INVALID_SOCKET) {
    plat::Shutdown(data, SHUT_RDWR);
    m_sockData = ReleaseSocket(data);
  }
  int r = GetReply(ctrl);
  if (r == 4) {
    r = GetReply(ctrl);
  } else if (r != 0) {
    // The transfer had ended before ABOR arrived: its reply came first, and the reply to
    // ABOR follows; leaving that one unread would answer the next command.
    if (ReplyWaiting(ctrl, kAbortReplyWaitMs)) r = GetReply(ctrl);
  }
  m_bAbort = 1;
  return r;
}

int CFtpSession::RecvFile(SOCKET ctrl, const std::string& command, const std::string& localPath,
                          char type) {
  m_nLastReply = 0;
  m_nReplyDepth = 0;
  m_strTransferWhy.clear();
  PumpOneMessage();
  if (m_bAbort) return 6;
  if (ctrl == plat::INVALID_SOCKET || m_nBusy > 0) return 0;
  if (const char* why = UnsendableReason(command)) return TransferSetupFailure(why);
  SendType(ctrl, type);
  PumpOneMessage();
  if (m_bAbort) return 6;
  m_nFreshSize = -1;
  m_nFreshTime = -1;
  m_strResumePath.clear();
  m_nResumeOffset = 0;
  m_strResumeTail.clear();
  m_download.ForgetKept();
  const bool retrieve = command.rfind("RETR ", 0) == 0;
  // What FEAT named decides; without FEAT a command is tried until the server refuses it.
  if (retrieve && !m_bSizeRefused && (!m_features.bAnswered || m_features.bSize)) {
    // The size now, not when the folder was listed: the file may have changed since.
    const int code = CommandCode(ctrl, "SIZE %s", command.c_str() + 5);
    if (code == 213) m_nFreshSize = SizeFromText(m_szReply.substr(3));
    // A server that does not know the command will not learn it for the next file.
    if (code == 500 || code == 502) m_bSizeRefused = true;
    PumpOneMessage();
    if (m_bAbort) return 6;
  }
  if (retrieve && Settings().bKeepTimes) {
    m_nFreshTime = RemoteFileTime(ctrl, command.substr(5));
    PumpOneMessage();
    if (m_bAbort) return 6;
  }
  if (retrieve && type == 'I') {
    PrepareResume(ctrl, command.substr(5), localPath, m_nFreshTime);
    PumpOneMessage();
    if (m_bAbort) return 6;
  }
  CDataConnection conn(*this, ctrl);
  SOCKET data = plat::INVALID_SOCKET;
  DataMode mode = DataModeInForce();
  std::string firstWhy;  // why the first mode gave no data connection, when the other is tried
  for (int attempt = 0; data == plat::INVALID_SOCKET; ++attempt) {
    if (PrepareData(conn, mode, attempt == 0) != CDataConnection::Setup::Ready) {
      if (m_bAbort) return 6;
      return TransferSetupFailure(attempt == 0 ? conn.Why().c_str() : firstWhy.c_str());
    }
    PumpOneMessage();
    if (m_bAbort) return 6;
    if (!SendRestart(ctrl)) return TransferSetupFailure(NoReplyText(" To REST").c_str());
    if (TransferCommand(ctrl, command) != 1) return TransferRefused(ctrl);
    m_nExpectedBytes = SizeFromPreliminary(m_szReply);

    data = conn.Open();
    if (data != plat::INVALID_SOCKET) break;
    if (m_bAbort) {
      AbortRetrieve(ctrl, plat::INVALID_SOCKET);
      return 6;  // whatever the server answers to ABOR
    }
    int why = plat::LastError();
    if (FallBackAfterNoData(ctrl, conn, attempt, why, mode, firstWhy)) continue;
    // A completion that came without the data names no cause: the missing data connection is.
    if (m_nEarlyReply == -1)
      TransferFailure("Connection Lost Before The Data Connection Opened");
    else if (m_nEarlyReply == 0 || m_nEarlyReply == 2)
      TransferFailure("No Data Connection: %s", WinsockErrorText(why).c_str());
    else
      StatusText(0, "%s", m_szReply.c_str());
    return 0;
  }
  DataModeWorked(conn.Mode());
  if (plat::SetSockOptInt(data, SOL_SOCKET, SO_REUSEADDR, 1) != 0) {
    plat::CloseSocket(data);
    return 0;  // -1 is a skip at the prompt, which callers do not report
  }
  PumpOneMessage();
  if (m_bAbort) {
    AbortRetrieve(ctrl, data);
    return 6;
  }

  // While the copy runs the data socket is m_sockData; a handler that releases it stores -1
  // there, and the socket must not be closed a second time.
  m_sockData = data;
  m_bDriverVerdict = true;
  int r = ReceiveFileData(data, localPath, type);
  m_bDriverVerdict = false;
  if (r == 6) {
    AbortRetrieve(ctrl, m_sockData);
    return 6;
  }
  if (std::exchange(m_bOverlapMismatch, false)) {
    // The file changed since its partial was cut (or the server sent other bytes than it
    // said): the rest of this stream is stopped, and the file comes again, whole. The partial
    // is gone, so this second try asks for no restart.
    AbortRetrieve(ctrl, m_sockData);
    m_bAbort = 0;
    return RecvFile(ctrl, command, localPath, type);
  }

  if (m_sockData != plat::INVALID_SOCKET) plat::Shutdown(m_sockData, SHUT_RDWR);
  m_sockData = ReleaseSocket(m_sockData);
  int c = m_nEarlyReply != 0 ? m_nEarlyReply : GetReply(ctrl);
  bool ok = r == 2 && c == 2;
  if (ok && (m_nUnsizedBytes >= 0 || m_bDataCut)) ok = UnknownSizeConfirmed(ctrl, command, type);
  if (r == 2 && c != 2) {
    if (c == 0)
      TransferFailure("%s", NoReplyText(" After The Transfer").c_str());
    else
      StatusText(0, "%s", m_szReply.c_str());
  } else if (r != 2 && r != 6 && !m_strTransferWhy.empty()) {
    // The copy loop named the cause; a 226 for a cut transfer is no reason to show.
    m_szReply = m_strTransferWhy;
  }
  if (ok && m_nFreshTime >= 0 && m_download.IsOpen()) {
    // Set on the temporary file: the target gets its data and its time in one rename.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(m_nFreshTime), 0}};
    ::futimens(m_download.Fd(), times);
  }
  ok = FinishDownload(ok) && ok;
  ISessionHost& host = Host();
  // The target is whole: no partial of it can be resumed any more, whatever its key (one
  // without a key known now, of a text transfer, of an older file).
  if (ok && retrieve && !Settings().strProgramDir.empty())
    RemoveOtherPartials(PartialListFile(Settings().strProgramDir), localPath, {});
  if (ok) {
    ShowDataModeNote();
    if (Settings().bSound) host.Beep(BeepKind::Ok);
    return 2;
  }
  if (r == 2 && Settings().bSound) host.Beep(BeepKind::Exclamation);
  return IsFailureClass(c) ? c : 5;
}

// Nothing told the size before the data came (no SIZE, no size in the 150, no listed size), or
// a TLS data connection ended without close_notify: the data's end proves nothing, since a
// cut connection with a false 226 looks the same. The server's size of the file decides; a
// text transfer may have grown by its line ends. Without any size a cut TLS stream fails and
// a plain one is kept, which is said once per connection.
bool CFtpSession::UnknownSizeConfirmed(SOCKET ctrl, const std::string& command, char type) {
  const long long received = std::exchange(m_nUnsizedBytes, -1);
  const bool cut = std::exchange(m_bDataCut, false);
  if (received < 0) return true;  // a size was known, and the count agreed with it
  const bool retrieve = command.rfind("RETR ", 0) == 0;
  const long long size = retrieve ? RemoteSizeAfter(ctrl, command.substr(5)) : -1;
  if (size >= 0) {
    if (received >= size && (received == size || type == 'A')) return true;
    TransferFailure("Transfer Incomplete: %lld Of %lld Bytes Received", received, size);
    return false;
  }
  // A file's own listing is read by whole lines only (RemoteSizeAfter).
  if (cut && !m_bListingForSize) {
    TransferFailure(
        "Transfer Incomplete: The Encrypted Data Connection Ended Without close_notify");
    return false;
  }
  if (retrieve && !m_bUncheckedSaid) {
    m_bUncheckedSaid = true;
    StatusText(0, "Downloads From %s Cannot Be Checked: It Tells No File Sizes", m_strHost.c_str());
  }
  return true;
}

// The size of a remote file as the server tells it now, -1 when it does not. Each way is
// given up on a connection where it told nothing, so a server that tells no size is asked
// nothing after the first file.
long long CFtpSession::RemoteSizeAfter(SOCKET ctrl, const std::string& name) {
  if (!m_features.bAnswered) return -1;  // a server from before FEAT: no MLST, no SIZE
  if (m_features.bMlst && !m_bMlstRefused) {
    std::vector<std::string> lines;
    m_pReplyLines = &lines;
    const int code = CommandCode(ctrl, "MLST %s", name.c_str());
    m_pReplyLines = nullptr;
    if (code == 500 || code == 502) m_bMlstRefused = true;
    for (const std::string& line : lines) {
      FTP_ENTRY entry;
      if (code == 250 && line.size() > 1 && line[0] == ' ' &&
          StoreMlsdLine(std::string_view(line).substr(1), 0, entry) && !entry.szSize.empty())
        return SizeFromText(entry.szSize);
    }
  }
  if (m_bFileListingUseless || m_bConnected == 0) return -1;
  const std::string dir = plat::PrivateTempDir();
  if (dir.empty()) return -1;
  const std::string listing = dir + plat::FormatText(".size-%p.lst", static_cast<void*>(this));
  // The download waits uncommitted while its file is listed.
  CDownloadFile held = std::move(m_download);
  const std::string why = m_strTransferWhy;
  m_bListingForSize = true;
  const int listed = RecvFile(ctrl, "LIST " + name, listing, 'A');
  m_bListingForSize = false;
  m_download = std::move(held);
  m_strTransferWhy = why;
  long long size = -1;
  std::ifstream in(listing, std::ios::binary);
  std::string line;
  // Only lines that ended: a connection cut inside one could leave a shorter size.
  while (listed == 2 && size < 0 && std::getline(in, line) && !in.eof()) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FTP_ENTRY entry;
    if (CListHelper::StoreListingLine(line, m_nSystemType, CListHelper::CountFields(line), entry) &&
        entry.szType != "Folder")
      size = SizeFromText(entry.szSize);
  }
  in.close();
  ::unlink(listing.c_str());
  if (size < 0) m_bFileListingUseless = true;
  return size;
}

// MDTM where FEAT offered it, else the time the MLSD listing gave; -1 when neither tells.
long long CFtpSession::RemoteFileTime(SOCKET ctrl, const std::string& name) {
  if (!m_bMdtmRefused && m_features.bMdtm) {
    const int code = CommandCode(ctrl, "MDTM %s", name.c_str());
    if (code == 213) {
      // A malformed answer is no time: the file keeps the time of its download.
      if (const std::optional<long long> time = ParseMdtmReply(m_szReply)) return *time;
    }
    if (code == 500 || code == 502) m_bMdtmRefused = true;
  }
  const auto listed = m_listedTimes.find(RemoteChildPath(KnownCurrentDir(*this), name));
  return listed == m_listedTimes.end() ? -1 : listed->second;
}

int CFtpSession::ReceiveFileData(SOCKET data, const std::string& localPath, char type) {
  if (data == plat::INVALID_SOCKET) return 0;
  ++m_nBusy;
  m_bAbort = 0;
  ISessionHost& host = Host();
  const PROGRAM_SETTINGS& settings = Settings();
  const long block = BlockSize(settings.nRecvBytes, 4096);

  FinishDownload(false);
  // Resumed, the server sends from the offset on: only the partial file can take that.
  const std::string resumePath = std::exchange(m_strResumePath, std::string());
  const long long resumeOffset = resumePath.empty() ? 0 : m_nResumeOffset;
  const std::string overlap = std::exchange(m_strResumeTail, std::string());
  m_bOverlapMismatch = false;
  m_nUnsizedBytes = -1;
  m_bDataCut = false;
  const mode_t mode = ModeForDownload(localPath);
  const bool opened =
      (!resumePath.empty() && m_download.OpenPartial(localPath, resumePath, resumeOffset, mode)) ||
      (resumeOffset == 0 && m_download.Open(localPath, mode));
  if (!opened) {
    TransferFailure("Unable To Create %s", localPath.c_str());
    --m_nBusy;
    return 5;
  }
  PumpOneMessage();
  if (m_bAbort) {
    FinishDownload(false);
    --m_nBusy;
    return 6;
  }
  std::time_t start = std::time(nullptr);
  const std::string defaultActivity = "Retrieving Directory on " + m_strHost;
  if (m_strActivity.empty()) m_strActivity = defaultActivity;
  const bool fileDownload = host.IsFileDownload();
  if (fileDownload)
    StatusText(0, "Downloading %s", host.DownloadItemName().c_str());
  else
    StatusText(0, "%s", m_strActivity.c_str());
  m_strActivity.clear();

  // The freshest size there is: SIZE just before, else the 150 reply, else the listing.
  // Fewer bytes are a cut transfer. More bytes fail only against a 150 size in binary: SIZE
  // may be older than the transfer (the file grows), the listing is older still, and a text
  // transfer may grow by its line ends.
  long long listed = fileDownload ? SizeFromText(host.DownloadItemSizeText()) : -1;
  long long expected = m_nFreshSize >= 0       ? m_nFreshSize - resumeOffset
                       : m_nExpectedBytes >= 0 ? m_nExpectedBytes
                                               : listed;
  // After a restart the rest of the file is all there is: "350 Restarting at N" may not be
  // true, and a server that sends from 0 anyway sends more.
  const bool mayGrow =
      resumeOffset == 0 && (m_nFreshSize >= 0 || m_nExpectedBytes < 0 || type == 'A');
  m_nFreshSize = -1;
  long long rangeBytes =
      fileDownload ? std::atoll(host.DownloadItemSizeText().c_str()) : m_nExpectedBytes;
  const bool knownRange = rangeBytes > 0;
  host.ProgressRange(0, knownRange ? static_cast<long>(rangeBytes / block) : kUnknownRange);
  host.ProgressPos(0);
  host.SetBusyCursor(true);
  m_strActivity = defaultActivity;

  std::size_t capacity = std::max<std::size_t>(kIoBytes, static_cast<std::size_t>(block));
  if (m_buffer.size() < capacity) m_buffer.resize(capacity);
  char* buf = m_buffer.data();
  std::size_t fill = 0;
  // A plain socket's bytes gather into fewer, larger writes.
  const std::size_t flushAt = TlsOf(data) ? std::min(capacity, kTlsWriteBytes) : capacity;
  long long total = 0;
  int lastRecv = 0;
  bool writeFailed = false;
  std::size_t compared = 0;  // of the overlap
  bool tooMany = false;
  long long nextText = NowUs() + kTextEveryUs;
  m_nNextPumpUs = 0;

  auto showProgress = [&] {
    long long blocks = (total + block - 1) / block;
    host.ProgressPos(static_cast<long>(knownRange ? blocks : blocks % (kUnknownRange + 1)));
    unsigned long elapsed = static_cast<unsigned long>(std::time(nullptr) - start);
    StatusText(2, "Elapsed Time: %lu /s", elapsed);
    if (fileDownload && elapsed > 0) {
      StatusText(1, "  %lu Bytes Read @ %lu/kbps ", static_cast<unsigned long>(total),
                 static_cast<unsigned long>(total) / elapsed / 1000);
      StatusText(3, "%s", TypeName(type));
    }
  };

  while (!m_bAbort) {
    if (DataSocketGone(data)) {
      lastRecv = plat::SOCKET_ERROR;
      break;
    }
    int n = DataRecv(data, buf + fill, capacity - fill);
    lastRecv = n;
    if (n <= 0) break;
    if (compared < overlap.size()) {
      const std::size_t k = std::min(static_cast<std::size_t>(n), overlap.size() - compared);
      if (std::memcmp(buf + fill, overlap.data() + compared, k) != 0) {
        m_bOverlapMismatch = true;
        break;
      }
      compared += k;
    }
    fill += static_cast<std::size_t>(n);
    total += n;
    if (resumeOffset > 0 && expected >= 0 && total > expected) {
      tooMany = true;
      break;
    }
    if (fill >= flushAt) {
      if (!WriteAll(m_download.Fd(), buf, fill)) {
        writeFailed = true;
        break;
      }
      fill = 0;
    }
    PumpIfDue(true);
    if (NowUs() >= nextText) {
      showProgress();
      nextText = NowUs() + kTextEveryUs;
    }
  }
  if (!m_bAbort && !writeFailed && !m_bOverlapMismatch && fill > 0)
    writeFailed = !WriteAll(m_download.Fd(), buf, fill);
  if (total > 0) showProgress();
  const std::shared_ptr<CTlsChannel> tls = TlsOf(data);
  const bool cutTls = lastRecv == 0 && tls && tls->EndedWithoutCloseNotify();

  int result = 2;
  if (m_bAbort) {
    // Also when the wait was cancelled inside recv: the server is still sending.
    StatusText(0, "Cleaning Up After Abort");
    m_download.DropPartial();  // stopped on purpose: nothing waits for a resume
    result = 6;
  } else if (m_bOverlapMismatch) {
    TransferFailure("The Remote File Changed Since Its Partial Download: Fetching It Whole");
    m_download.DropPartial();
    result = 5;
  } else if (tooMany) {
    // The server did not restart where it said: its restarts are not used again here.
    TransferFailure("Transfer Failed: More Than %lld Bytes Received After The Restart", expected);
    m_download.DropPartial();
    m_bRestUntrusted = true;
    result = 5;
  } else if (lastRecv == plat::SOCKET_ERROR) {
    result = plat::LastError();
    TransferFailure("Transfer Failed: %s", WinsockErrorText(result).c_str());
    if (total == 0) host.Beep(BeepKind::Exclamation);
  } else if (writeFailed) {
    TransferFailure("Unable To Write %s", localPath.c_str());
    m_download.DropPartial();
    result = 5;
  } else if (expected >= 0 && total < expected) {
    TransferFailure("Transfer Incomplete: %lld Of %lld Bytes Received", total, expected);
    result = 5;
  } else if (expected >= 0 && total > expected && !mayGrow) {
    TransferFailure("Transfer Failed: %lld Bytes Received, %lld Expected", total, expected);
    m_download.DropPartial();
    result = 5;
  } else if (expected < 0 || cutTls) {
    // Only the server's size can tell whether this is all: the driver asks for it.
    m_nUnsizedBytes = expected < 0 ? total : -1;
    m_bDataCut = cutTls;
    if (!m_bDriverVerdict && cutTls) {
      TransferFailure(
          "Transfer Incomplete: The Encrypted Data Connection Ended Without close_notify");
      result = 5;
    }
  }
  m_nExpectedBytes = -1;
  if (result != 2) {
    FinishDownload(false);
    if (result == 5 && settings.bSound) host.Beep(BeepKind::Exclamation);
  } else if (!m_bDriverVerdict) {
    if (!FinishDownload(true)) result = 5;
    if (result == 2 && settings.bSound) host.Beep(BeepKind::Ok);
  }
  host.SetBusyCursor(false);
  --m_nBusy;
  return result;
}

namespace {

// The local file of an upload, closed unless handed on.
struct UploadSource {
  int fd = -1;
  ~UploadSource() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Opened without blocking (a FIFO would wait for a writer for ever) and taken only when it is
// a regular file: a folder or a device read as a file would replace the remote copy with
// nothing or with garbage. -1 with the cause said.
int CFtpSession::OpenUploadSource(const std::string& localPath) {
  int fd = ::open(localPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    TransferFailure("Unable To Open %s", localPath.c_str());
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    TransferFailure("%s Is Not A File", localPath.c_str());
    return -1;
  }
  return fd;
}

int CFtpSession::SendFile(SOCKET ctrl, const std::string& command, const std::string& localPath,
                          char type) {
  m_nLastReply = 0;
  m_bStoreSent = false;
  m_nStoreRefusal = 0;
  m_strTransferWhy.clear();
  if (ctrl == plat::INVALID_SOCKET || m_nBusy > 0) return 0;
  if (const char* why = UnsendableReason(command)) return TransferSetupFailure(why);
  // A store replaces the remote file: never start one without something to send. The file
  // opened here is the one sent.
  UploadSource source{OpenUploadSource(localPath)};
  if (source.fd < 0) {
    if (Settings().bSound) Host().Beep(BeepKind::Exclamation);
    return 5;
  }
  SendType(ctrl, type);
  CDataConnection conn(*this, ctrl);
  SOCKET data = plat::INVALID_SOCKET;
  DataMode mode = DataModeInForce();
  std::string firstWhy;  // why the first mode gave no data connection, when the other is tried
  for (int attempt = 0; data == plat::INVALID_SOCKET; ++attempt) {
    if (PrepareData(conn, mode, attempt == 0) != CDataConnection::Setup::Ready)
      return TransferSetupFailure(attempt == 0 ? conn.Why().c_str() : firstWhy.c_str());
    if (TransferCommand(ctrl, command) != 1) {
      m_nStoreRefusal = m_nLastReply;
      return TransferRefused(ctrl);
    }
    m_bStoreSent = true;
    data = conn.Open();
    if (data != plat::INVALID_SOCKET) break;
    int why = plat::LastError();
    if (m_bAbort) {
      // The server answers the transfer it could not start; read that reply now.
      TransferSetupFailure(nullptr);
      if (m_nEarlyReply == 0) GetReply(ctrl);
      m_bAbort = 1;
      return 6;
    }
    if (FallBackAfterNoData(ctrl, conn, attempt, why, mode, firstWhy)) continue;
    if (m_nEarlyReply > 0 && m_nEarlyReply != 2) return TransferSetupFailure(m_szReply.c_str());
    return TransferSetupFailure(("No Data Connection: " + WinsockErrorText(why)).c_str());
  }
  DataModeWorked(conn.Mode());
  if (plat::SetSockOptInt(data, SOL_SOCKET, SO_REUSEADDR, 1) != 0) {
    plat::CloseSocket(data);
    return TransferSetupFailure(nullptr);
  }
  m_sockData = data;
  m_bDriverVerdict = true;
  m_fdUpload = source.fd;
  source.fd = -1;
  int r = SendFileData(data, localPath, type);
  m_bDriverVerdict = false;
  m_sockData = ReleaseSocket(m_sockData);
  // The server tells in its completion reply whether it could keep the data (disk full...).
  int c = m_nEarlyReply != 0 ? m_nEarlyReply : GetReply(ctrl);
  if (r == 2 && c != 2) {
    if (c == 0)
      TransferFailure("%s", NoReplyText(" After The Transfer").c_str());
    else
      StatusText(0, "%s", m_szReply.c_str());
    r = 5;
  } else if (r == 5 && !m_strTransferWhy.empty()) {
    // The server's 226 is for the bytes it got, not for the file: keep our own cause.
    m_szReply = m_strTransferWhy;
  }
  // Reading the reply cleared the request; it stays, as after a download, so that the
  // operation this file belongs to stops too.
  if (r == 6) m_bAbort = 1;
  if (r == 2) ShowDataModeNote();
  if (Settings().bSound && r != 6) Host().Beep(r == 2 ? BeepKind::Ok : BeepKind::Exclamation);
  return r;
}

int CFtpSession::SendFileData(SOCKET data, const std::string& localPath, char type) {
  m_bAbort = 0;
  m_nSentBytes = m_nSentCr = m_nSentLf = 0;
  if (data == plat::INVALID_SOCKET || m_bConnected == 0) return 5;
  ++m_nBusy;
  ISessionHost& host = Host();
  const PROGRAM_SETTINGS& settings = Settings();
  StatusText(0, "Upload: %s", localPath.c_str());
  int fd = m_fdUpload >= 0 ? m_fdUpload : OpenUploadSource(localPath);
  m_fdUpload = -1;
  if (fd < 0) {
    if (settings.bSound && !m_bDriverVerdict) host.Beep(BeepKind::Exclamation);
    --m_nBusy;
    return 5;
  }
  std::time_t start = std::time(nullptr);
  int result = 2;
  const long block = BlockSize(settings.nSendBytes, 512);
  struct stat st {};
  long long size = ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  if (m_bAppend) {
    ::lseek(fd, static_cast<off_t>(std::max(0L, m_nRestartOffset)), SEEK_SET);
    size -= m_nRestartOffset;
  }
  host.ProgressRange(0, static_cast<long>(std::max(0LL, size) / block));
  host.ProgressPos(0);

  std::size_t capacity = std::max<std::size_t>(kIoBytes, static_cast<std::size_t>(block));
  if (m_buffer.size() < capacity) m_buffer.resize(capacity);
  long long total = 0;
  long long nextText = NowUs() + kTextEveryUs;
  m_nNextPumpUs = 0;
  auto showProgress = [&] {
    host.ProgressPos(static_cast<long>((total + block - 1) / block));
    unsigned long elapsed = static_cast<unsigned long>(std::time(nullptr) - start);
    if (elapsed == 0) return;
    unsigned long rate = static_cast<unsigned long>(total) / elapsed / 100;
    host.ProgressRate(
        plat::FormatText("%lu Bytes Written @ %lu /kbs", static_cast<unsigned long>(total), rate));
    StatusText(1, "     %lu Bytes Written @ %lu /kbs", static_cast<unsigned long>(total), rate);
    StatusText(3, "%s", TypeName(type));
  };

  // Encrypted, each piece goes out while it is still in the cache.
  const std::size_t piece = TlsOf(data) ? std::min(capacity, kTlsWriteBytes) : capacity;
  while (result != 5 && result != 6 && !m_bAbort) {
    ssize_t n = ReadSome(fd, m_buffer.data(), piece);
    if (n < 0) {
      TransferFailure("Unable To Read %s", localPath.c_str());
      result = 5;
      break;
    }
    if (n == 0) break;
    int sent = SendBuffer(data, m_buffer.data(), static_cast<int>(n), result);
    if (sent > 0) {
      total += sent;
      // A text upload's stored size may differ from what was sent by its line ends.
      if (type == 'A') {
        m_nSentCr += std::count(m_buffer.data(), m_buffer.data() + sent, '\r');
        m_nSentLf += std::count(m_buffer.data(), m_buffer.data() + sent, '\n');
      }
    }
    if (sent < 0 && result == 5)
      TransferFailure("Transfer Failed: %s", WinsockErrorText(plat::LastError()).c_str());
    if (NowUs() >= nextText) {
      showProgress();
      nextText = NowUs() + kTextEveryUs;
    }
  }
  ::close(fd);
  m_nSentBytes = total;
  if (total > 0) showProgress();
  // A Cancel from another thread can come before the first block: that is no whole file.
  if (m_bAbort && result != 5) result = 6;
  if (result != 5 && result != 6) {
    result = 2;
    if (settings.bSound && !m_bDriverVerdict) host.Beep(BeepKind::Ok);
  }
  --m_nBusy;
  return result;
}

int CFtpSession::SendBuffer(SOCKET data, const char* buf, int length, int& result) {
  int sent = 0;
  while (sent < length) {
    int n = DataSocketGone(data)
                ? plat::SOCKET_ERROR
                : DataSend(data, buf + sent, static_cast<std::size_t>(length - sent));
    if (n == plat::SOCKET_ERROR) {
      result = m_bAbort ? 6 : 5;
      return -1;
    }
    PumpIfDue(false);
    sent += n;
    if (m_bAbort) break;
  }
  result = m_bAbort ? 6 : 2;
  return sent;
}

namespace {

// The type for one file from the mode setting; nullopt when the user cancelled the prompt.
// A type chosen at the prompt stays in the setting while the file moves (RestoreMode).
std::optional<char> ChooseType(CFtpSession& session, const std::string& remoteName) {
  char mode = session.TransferMode();
  if (mode == 'F') return session.LookupExtensionMode(GetExtensionOf(remoteName));
  if (mode == 'P') {
    std::optional<char> chosen = session.Host().AskTransferMode(remoteName);
    if (!chosen) return std::nullopt;
    char type = *chosen == 'A' || *chosen == 'L' ? *chosen : 'I';
    session.SetTransferMode(type);
    return type;
  }
  return mode == 'A' || mode == 'L' ? mode : 'I';
}

// Puts the prompt back after a file that took its type from it, unless the user set another
// mode while the file moved: that change is theirs to keep.
void RestoreMode(CFtpSession& session, char before, std::optional<char> type) {
  if (before == 'P' && type && session.TransferMode() == *type) session.SetTransferMode(before);
}

}  // namespace

int CFtpSession::RetrieveFile(const std::string& remoteName, const std::string& localPath) {
  std::string path = localPath;
  if (path.empty()) {
    if (!IsSafeLocalName(remoteName)) {
      TransferFailure("Unable To Create A Local File Named %s", remoteName.c_str());
      return 0;
    }
    std::string dir = plat::PrivateTempDir();
    if (dir.empty()) {
      TransferFailure("Unable To Create The Temporary Folder");
      return 0;
    }
    path = dir + remoteName;
  }
  Host().ProgressActivity(
      plat::FormatText("Retrieving %s From %s", remoteName.c_str(), m_strHost.c_str()));
  const char before = TransferMode();
  std::optional<char> type = ChooseType(*this, remoteName);
  if (!type) {
    // Skipped at the user's word: nothing to report.
    m_szReply.clear();
    return -1;
  }
  int r = RecvFile(m_sockCtrl, "RETR " + remoteName, path, *type);
  RestoreMode(*this, before, type);
  return r;
}

int CFtpSession::StoreFile(const std::string& localPath, const std::string& remoteName) {
  m_bListingStale = 1;
  MarkChangedListings(*this, {});  // also when the next listing is of another folder
  // Every byte is the name's: "x.txt " is another file than "x.txt".
  const std::string& path = localPath;
  Host().ProgressActivity(plat::FormatText("Sending %s To %s", path.c_str(), remoteName.c_str()));
  const char before = TransferMode();
  std::optional<char> type = ChooseType(*this, remoteName);
  int r = 0;
  if (!type)
    m_szReply.clear();
  else if (m_bAppend)
    r = StoreInPlace(path, "APPE " + remoteName, *type);
  else if (m_bRenameRefused)
    r = StoreInPlace(path, "STOR " + remoteName, *type);
  else
    r = StoreBesideAndRename(path, remoteName, *type);
  RestoreMode(*this, before, type);
  m_bAppend = 0;
  m_nRestartOffset = 0;
  if (r == 6) return 6;
  return r == 2 ? 1 : 0;
}

// An upload written over the remote file itself: a cut leaves it incomplete, and says so.
int CFtpSession::StoreInPlace(const std::string& localPath, const std::string& command, char type) {
  int r = SendFile(m_sockCtrl, command, localPath, type);
  if (r == 6 && m_bStoreSent)
    TransferFailure("Upload Cancelled: %s On %s Is Incomplete", command.c_str() + 5,
                    m_strHost.c_str());
  else if (r == 6)
    TransferFailure("Upload Cancelled");
  // A STOR's file holds what was sent; an APPE's size depends on what was there before.
  else if (r == 2 && command.rfind("STOR ", 0) == 0 && !StoredWhole(command.substr(5), type))
    r = 5;
  return r;
}

// The data goes to a temporary name and replaces the remote file only once it arrived whole:
// a killed or cut upload leaves the previous copy as it was. Where the server renames nothing
// or takes no temporary name, the file is written in place, said once per connection.
int CFtpSession::StoreBesideAndRename(const std::string& localPath, const std::string& remoteName,
                                      char type) {
  const std::string inPlace = "STOR " + remoteName;
  if (m_bRenameRefused || m_bTempNamesRefused) return StoreInPlace(localPath, inPlace, type);
  if (!m_bRenameWorks) {
    // Nothing is asked for a file that cannot be sent, or of a name that cannot be.
    if (const char* why = UnsendableReason(inPlace)) return TransferSetupFailure(why);
    if (UploadSource source{OpenUploadSource(localPath)}; source.fd < 0) return 5;
    // Learnt on the target itself, so that nothing is left behind where renames are refused.
    const int code = RenameProbe(remoteName);
    if (code == 0) return TransferSetupFailure(NoReplyText(" To RNFR").c_str());
    if (code / 100 == 5) {
      const RemoteSize there = RemoteSizeOf(remoteName, type);
      if (m_bAbort) {
        TransferFailure("Upload Cancelled");
        return 6;
      }
      if (there.kind == RemoteSizeKind::Known) {
        m_bRenameRefused = true;
        SayUploadsInPlace("Does Not Rename Files");
        return StoreInPlace(localPath, inPlace, type);
      }
      if (there.kind == RemoteSizeKind::Absent) {
        // No old copy to keep: in place, and what did not arrive whole goes again. Once the
        // target is there, its RNFR tells whether the server renames.
        int r = StoreInPlace(localPath, inPlace, type);
        if (r == 2) {
          if (RenameProbe(remoteName) / 100 == 5) {
            m_bRenameRefused = true;
            SayUploadsInPlace("Does Not Rename Files");
          }
        } else if (m_bStoreSent || r == 6) {
          // A Cancel while the STOR's answer was awaited leaves the empty file the server may
          // have made under the target's own name: it goes too.
          const std::string why = m_szReply;
          DeleteQuietly(remoteName);
          m_szReply = why;
          if (r == 6) {
            m_bAbort = 1;  // the DELE's reply cleared it
            TransferFailure("Upload Cancelled: %s Was Not Kept On %s", remoteName.c_str(),
                            m_strHost.c_str());
          }
        }
        return r;
      }
    }
  }
  std::string temp;
  int r = StoreToTemporary(localPath, remoteName, type, &temp);
  if (temp.empty()) return r;  // written in place
  if (r != 2) {
    const std::string why = m_szReply;
    if (m_bStoreSent) DeleteQuietly(temp);
    if (r != 6) {
      m_szReply = why;
      return r;
    }
    m_bAbort = 1;  // the DELE's reply cleared it
    TransferFailure("Upload Cancelled: %s On %s Was Left As It Was", remoteName.c_str(),
                    m_strHost.c_str());
    return r;
  }
  if (!StoredWhole(temp, type)) {
    const bool cancelled = m_bAbort != 0;  // while its size was looked at
    const std::string why = m_szReply;
    DeleteQuietly(temp);
    m_szReply = why;
    if (!cancelled) return 5;
    m_bAbort = 1;
    TransferFailure("Upload Cancelled: %s On %s Was Left As It Was", remoteName.c_str(),
                    m_strHost.c_str());
    return 6;
  }
  return RenameOver(temp, remoteName, type) ? 2 : 5;
}

// The STOR of the temporary. Refused before any data, the name may be why: one without the
// leading dot is tried, then the target itself (*temp emptied), which, taken, shows that the
// server takes no temporary name at all.
int CFtpSession::StoreToTemporary(const std::string& localPath, const std::string& remoteName,
                                  char type, std::string* temp) {
  *temp = UploadTempName(remoteName, "ferrow-part", !m_bDotTempRefused);
  int r = SendFile(m_sockCtrl, "STOR " + *temp, localPath, type);
  if (r != 0 || m_nStoreRefusal / 100 != 5 || m_bTempNamesTried) return r;
  // Once per connection: where the target is refused too, the refusal is not of the name,
  // and the first one is what is shown.
  m_bTempNamesTried = true;
  const std::string first = m_szReply;
  if (!m_bDotTempRefused) {
    *temp = UploadTempName(remoteName, "ferrow-part", false);
    r = SendFile(m_sockCtrl, "STOR " + *temp, localPath, type);
    if (m_bStoreSent) m_bDotTempRefused = true;
    if (r != 0 || m_nStoreRefusal / 100 != 5) return r;
  }
  temp->clear();
  r = StoreInPlace(localPath, "STOR " + remoteName, type);
  if (r == 0 && !m_bStoreSent) TransferFailure("%s", first.c_str());
  if (m_bStoreSent) {
    m_bTempNamesRefused = true;
    const std::string why = m_szReply;
    SayUploadsInPlace("Refuses Ferrow's Temporary Names");
    if (r != 2) StatusText(0, "%s", (m_szReply = why).c_str());
  }
  return r;
}

// RNFR/RNTO of the finished temporary over the target. A refusal may not be true: where the
// temporary is gone and the target has its size, the rename happened. A server that renames
// only to free names gets the old copy moved aside until the new one is in place. The target
// is never deleted.
bool CFtpSession::RenameOver(const std::string& from, const std::string& to, char type) {
  const int rnfr = CommandCode(m_sockCtrl, "RNFR %s", from.c_str());
  const int code = rnfr / 100 == 3 ? CommandCode(m_sockCtrl, "RNTO %s", to.c_str()) : rnfr;
  if (code / 100 == 2) return true;
  if (code == 0) {
    TransferFailure("Unable To Replace %s: %s", to.c_str(), NoReplyText("").c_str());
    return false;
  }
  const std::string refusal = m_szReply;
  if (rnfr / 100 == 3) {
    const RemoteSize left = RemoteSizeOf(from, type);
    if (left.kind == RemoteSizeKind::Absent) {
      const RemoteSize there = RemoteSizeOf(to, type);
      if (there.kind == RemoteSizeKind::Known && SizeIsWhatWasSent(there.bytes, type)) return true;
      // Where the data went cannot be told: nothing is deleted.
      TransferFailure("Unable To Replace %s: %s", to.c_str(), refusal.c_str());
      return false;
    }
    const RemoteSize old = RemoteSizeOf(to, type);
    if (old.kind == RemoteSizeKind::Known && ReplaceAside(from, to)) return true;
    if (old.kind == RemoteSizeKind::Absent && !m_bRenameRefused &&
        CommandCode(m_sockCtrl, "RNFR %s", to.c_str()) / 100 == 5) {
      // Refused to a free name: renames are, whatever RNFR said. The next files go in place.
      m_bRenameRefused = true;
      SayUploadsInPlace("Does Not Rename Files");
    }
  }
  DeleteQuietly(from);
  TransferFailure("Unable To Replace %s: %s", to.c_str(), refusal.c_str());
  return false;
}

// The old copy moves to a name of Ferrow's own while the new one takes its place, and goes
// only then; when the new one cannot take it, the old one comes back.
bool CFtpSession::ReplaceAside(const std::string& from, const std::string& to) {
  auto rename = [&](const std::string& source, const std::string& target) {
    return CommandCode(m_sockCtrl, "RNFR %s", source.c_str()) / 100 == 3 &&
           CommandCode(m_sockCtrl, "RNTO %s", target.c_str()) / 100 == 2;
  };
  const std::string aside = UploadTempName(to, "ferrow-old", !m_bDotTempRefused);
  DeleteQuietly(aside);  // one an earlier run left: the target still holds the old copy
  if (!rename(to, aside)) return false;
  if (rename(from, to)) {
    DeleteQuietly(aside);
    return true;
  }
  rename(aside, to);
  return false;
}

void CFtpSession::DeleteQuietly(const std::string& remoteName) {
  CommandCode(m_sockCtrl, "DELE %s", remoteName.c_str());
}

int CFtpSession::RenameProbe(const std::string& name) {
  const int code = CommandCode(m_sockCtrl, "RNFR %s", name.c_str());
  if (code / 100 == 3) m_bRenameWorks = true;
  return code;
}

void CFtpSession::SayUploadsInPlace(const char* why) {
  const std::string warning = m_strHost + " " + why +
                              ": Uploads Now Replace The Remote Copy In Place, "
                              "And An Interrupted Upload Leaves It Incomplete";
  StatusText(0, "%s", warning.c_str());
  Host().MessageBox(warning);
}

std::string CFtpSession::UploadTempName(const std::string& remoteName, const char* suffix,
                                        bool dot) const {
  RESUME_ORIGIN origin;
  origin.host = m_strLoginHost.empty() ? m_strHost : m_strLoginHost;
  origin.user = m_strLoginUser;
  origin.remotePath = RemoteChildPath(KnownCurrentDir(*this), remoteName);
  origin.time = suffix;
  const std::string::size_type slash = remoteName.rfind('/');
  const std::string::size_type cut = slash == std::string::npos ? 0 : slash + 1;
  // Short enough for servers that allow 255 bytes per name.
  return remoteName.substr(0, cut) + (dot ? "." : "") + remoteName.substr(cut, 200) + "." +
         ResumeKey(origin) + "." + suffix;
}

// What was sent, give or take the line ends a text upload may have had converted.
bool CFtpSession::SizeIsWhatWasSent(long long bytes, char type) const {
  const long long low = type == 'A' ? m_nSentBytes - m_nSentCr : m_nSentBytes;
  const long long high = type == 'A' ? m_nSentBytes + m_nSentLf : m_nSentBytes;
  return bytes >= low && bytes <= high;
}

bool CFtpSession::StoredWhole(const std::string& name, char type) {
  const RemoteSize stored = RemoteSizeOf(name, type);
  if (m_bAbort) return false;
  if (stored.kind == RemoteSizeKind::Unknown) {
    if (!m_bNoSizeCheckSaid) {
      m_bNoSizeCheckSaid = true;
      const std::string note =
          m_strHost + " Tells No File Sizes: An Upload Cut Short On The Way Cannot Be Noticed";
      StatusText(0, "%s", note.c_str());
      Host().MessageBox(note);
    }
    return true;
  }
  if (stored.kind == RemoteSizeKind::Absent) {
    TransferFailure("Upload Failed: %s Is Not On %s After The Transfer", name.c_str(),
                    m_strHost.c_str());
    return false;
  }
  if (SizeIsWhatWasSent(stored.bytes, type)) return true;
  TransferFailure("Upload Cut Short: %s On %s Has %lld Of The %lld Bytes Sent", name.c_str(),
                  m_strHost.c_str(), stored.bytes, m_nSentBytes);
  return false;
}

CFtpSession::RemoteSize CFtpSession::RemoteSizeOf(const std::string& name, char type) {
  if (!m_bSizeRefused && (!m_features.bAnswered || m_features.bSize)) {
    const int code = CommandCode(m_sockCtrl, "SIZE %s", name.c_str());
    if (code == 0) return {};
    if (code == 213) {
      const long long bytes = SizeFromText(m_szReply.substr(3));
      if (bytes >= 0) return {RemoteSizeKind::Known, bytes};
    }
    if (code == 500 || code == 502) m_bSizeRefused = true;
    // A binary SIZE refused for a name is no such file; in text, some servers give none.
    if (code == 550 && type != 'A') return {RemoteSizeKind::Absent, -1};
  }
  return ListedSizeOf(name, type);
}

namespace {

// The size fact of an MLST reply's fact line (" type=file;size=27; name"); -1 when none, or
// when the name is no file.
long long MlstSize(const std::string& line) {
  if (line.empty() || line[0] != ' ') return -1;
  const std::string::size_type end = line.find(' ', 1);
  long long size = -1;
  std::string::size_type at = 1;
  while (at < end && at < line.size()) {
    std::string::size_type semi = line.find(';', at);
    if (semi == std::string::npos || semi > end) semi = end;
    std::string fact = line.substr(at, semi - at);
    for (char& c : fact)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (fact.rfind("size=", 0) == 0) size = SizeFromText(fact.substr(5));
    if (fact.rfind("type=", 0) == 0 && fact != "type=file") return -1;
    at = semi + 1;
  }
  return size;
}

}  // namespace

CFtpSession::RemoteSize CFtpSession::ListedSizeOf(const std::string& name, char type) {
  if (m_bListSizeRefused) return {};
  if (m_features.bMlst) {
    std::vector<std::string> lines;
    m_pReplyLines = &lines;
    const int code = CommandCode(m_sockCtrl, "MLST %s", name.c_str());
    m_pReplyLines = nullptr;
    if (code == 0) return {};
    if (code / 100 == 2) {
      for (const std::string& line : lines)
        if (const long long bytes = MlstSize(line); bytes >= 0)
          return {RemoteSizeKind::Known, bytes};
      return {};
    }
    if (code == 550) return {RemoteSizeKind::Absent, -1};
  }
  static std::atomic<unsigned> counter{0};
  const std::string dir = plat::PrivateTempDir();
  if (dir.empty()) return {};
  const std::string path =
      dir + "size-check-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  RemoteSize answer;
  const int r = RecvFile(m_sockCtrl, "LIST " + name, path, type);
  if (r == 2) {
    std::ifstream listing(path, std::ios::binary);
    std::string line;
    const std::string::size_type slash = name.rfind('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    bool any = false;
    while (std::getline(listing, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      FTP_ENTRY entry;
      if (!CListHelper::StoreListingLine(line, m_nSystemType, 9, entry)) continue;
      any = true;
      if ((entry.szName == name || entry.szName == base) && entry.szType != "Folder")
        answer = {RemoteSizeKind::Known, SizeFromText(entry.szSize)};
    }
    if (!any) answer = {RemoteSizeKind::Absent, -1};
    if (answer.kind == RemoteSizeKind::Known && answer.bytes < 0) answer = {};
  } else if (m_nLastReply == 500 || m_nLastReply == 502) {
    m_bListSizeRefused = true;
  } else if (m_nLastReply == 450 || m_nLastReply == 550) {
    answer = {RemoteSizeKind::Absent, -1};
  }
  ::unlink(path.c_str());
  return answer;
}

char CFtpSession::LookupExtensionMode(const std::string& extension) {
  std::ifstream table(Settings().strProgramDir + "Extension.ftp", std::ios::binary);
  if (!table) return 'I';
  std::string upper = extension;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string line;
  while (std::getline(table, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A line needs a type, a separator and an extension; a blank line would match anything.
    if (line.size() < 3) continue;
    if (upper.find("." + line.substr(2)) != std::string::npos)
      return line[0] == 'A' || line[0] == 'L' ? line[0] : 'I';
  }
  return 'I';
}

// REST STREAM as FEAT named it; without FEAT, asked once per connection with a restart at 0
// (harmless: the next transfer starts at the beginning anyway).
bool CFtpSession::OffersRestStream(SOCKET ctrl) {
  if (m_bRestUntrusted) return false;
  if (m_features.bAnswered) return m_features.bRestStream;
  if (m_nRestStream < 0) m_nRestStream = CommandCode(ctrl, "REST 0") == 350 ? 1 : 0;
  return m_nRestStream == 1;
}

// A binary download of a file whose size and time the server tells goes to a partial file
// named after them: one left by an earlier try of the same, unchanged file is resumed from
// its end; any other (the remote file changed) goes.
void CFtpSession::PrepareResume(SOCKET ctrl, const std::string& remoteName,
                                const std::string& localPath, long long knownTime) {
  if (m_nFreshSize <= 0 || !OffersRestStream(ctrl)) return;
  long long time = knownTime;
  if (time < 0 && !m_bMdtmRefused && (!m_features.bAnswered || m_features.bMdtm)) {
    const int code = CommandCode(ctrl, "MDTM %s", remoteName.c_str());
    if (code == 500 || code == 502) m_bMdtmRefused = true;
    if (code == 213) time = ParseMdtmReply(m_szReply).value_or(-1);
  }
  if (time < 0) return;  // without the time a changed file could not be told
  RESUME_ORIGIN origin;
  origin.host = m_strLoginHost.empty() ? m_strHost : m_strLoginHost;
  origin.user = m_strLoginUser;
  origin.remotePath = RemoteChildPath(KnownCurrentDir(*this), remoteName);
  origin.size = m_nFreshSize;
  origin.time = std::to_string(time);
  m_strResumePath = PartialPathFor(localPath, ResumeKey(origin));
  if (!Settings().strProgramDir.empty())
    RemoveOtherPartials(PartialListFile(Settings().strProgramDir), localPath, m_strResumePath);
  struct stat st {};
  if (::lstat(m_strResumePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_size >= m_nFreshSize)
    return;
  // The restart goes a little before the partial's end: the bytes sent again must be the ones
  // it holds, or the file changed (same size, same time) and nothing of the partial is kept.
  const long long overlap = std::min<long long>(kResumeOverlap, st.st_size / 2);
  if (overlap <= 0) return;
  std::string tail(static_cast<std::size_t>(overlap), '\0');
  const int fd = ::open(m_strResumePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  const ssize_t n = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(st.st_size - overlap));
  ::close(fd);
  if (n != static_cast<ssize_t>(tail.size())) return;
  m_strResumeTail = std::move(tail);
  m_nResumeOffset = st.st_size - overlap;
}

// Just before the transfer command: the restart point of a resume. Refused, the download starts
// over. False when the server did not answer.
bool CFtpSession::SendRestart(SOCKET ctrl) {
  if (m_nResumeOffset <= 0) return true;
  const int code = CommandCode(ctrl, "REST %lld", m_nResumeOffset);
  if (code == 0) return false;
  if (code != 350) {
    m_nResumeOffset = 0;
    m_strResumeTail.clear();
  }
  return true;
}

void CFtpSession::DropKeptPartial() {
  if (!KeptPartial().empty()) ::unlink(KeptPartial().c_str());
  m_download.ForgetKept();
}
