// The control connection: connect, command lines, and the reply reader under every command.
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "ftp/listing_service.h"
#include "platform/format.h"

namespace {

// One peek never reads further than this, so nothing past the line feed leaves the socket.
constexpr int kPeekBytes = 82;
// A line this long without a line feed is cut; the rest of it is dropped.
constexpr std::size_t kLineCut = 4000;
// A reply larger than this in total is not a reply any server means: give up on it. Below it
// a long reply is read to its closing line, the one that carries its meaning (a refusal with
// megabytes of text before its last line is still a refusal).
constexpr std::size_t kMaxReplyBytes = 4u << 20;
// The rest of a cut line is dropped in larger reads; it is never kept. A line that runs on
// past kMaxLineBytes is no line a server means.
constexpr int kSkipBytes = 4096;
constexpr std::size_t kMaxLineBytes = 4u << 20;
// Inside a multi-line reply the lines are text for people: one this long is no such text.
constexpr std::size_t kMaxLineInReply = 1u << 20;

bool IsFatalReadError(int error) {
  switch (error) {
    case plat::WSAEINTR:
    case plat::WSAEINVAL:
    case plat::WSAENOTSOCK:
    case plat::WSAENETDOWN:
    case plat::WSAENETRESET:
    case plat::WSAECONNABORTED:
    case plat::WSAECONNRESET:
    case plat::WSAESHUTDOWN:
      return true;
    default:
      return false;
  }
}

}  // namespace

CFtpSession::CFtpSession(ISessionHost& host) : m_pHost(&host) {
  plat::SetPumpHook([this] { PumpOneMessage(); });
  plat::SetTimeLimit(Settings().nTimeLimit);
}

const PROGRAM_SETTINGS& CFtpSession::Settings() const {
  return m_options.settings ? *m_options.settings : ProgramSettings();
}

CFtpSession::~CFtpSession() {
  for (SOCKET* s : {&m_sockData, &m_sockListen, &m_sockCtrl, &m_sockLost}) {
    if (*s != plat::INVALID_SOCKET) plat::CloseSocket(*s);
    *s = plat::INVALID_SOCKET;
  }
  plat::SetPumpHook({});
}

SOCKET CFtpSession::Connect(const std::string& host, const std::string& service,
                            const std::string& protocol) {
  m_nConnectError = 0;
  m_addrRemote = sockaddr_storage{};
  m_addrRemote.ss_family = AF_INET;

  // "name:port", "[v6]:port", a bare IPv6 address; a text that is none of these is taken
  // whole as a name, which the name service will not know.
  std::string name = host;
  unsigned short port = 0;
  if (!plat::SplitHostPort(host, &name, &port)) name = host;
  if (port == 0) {
    port = ntohs(plat::ServicePort(service, protocol));
    if (port == 0) port = service == "ftps" ? 990 : 21;
  }
  m_strConnectName = name;

  // A numeric address needs no name service.
  std::vector<sockaddr_storage> addrs;
  sockaddr_storage numeric{};
  if (plat::ParseNumericAddress(name, &numeric)) {
    addrs.push_back(numeric);
  } else if (plat::ResolveHostAll(name, &addrs)) {
    StatusText(0, "Connecting To %s", host.c_str());
  } else {
    m_nConnectError = plat::LastError();
    if (m_nConnectError == 0) m_nConnectError = plat::WSAHOST_NOT_FOUND;
    StatusText(0, "Unable To Locate %s", host.c_str());
    return plat::INVALID_SOCKET;
  }
  for (sockaddr_storage& addr : addrs) plat::SetAddressPort(addr, port);
  m_addrRemote = addrs.front();

  if (plat::ProtocolNumber(protocol) < 0) {
    m_nConnectError = plat::WSAEAFNOSUPPORT;
    StatusText(0, "Unable To Connect To %s", host.c_str());
    Quit();
    return plat::INVALID_SOCKET;
  }

  SOCKET sock = plat::ConnectAny(addrs, &m_addrRemote);
  if (sock == plat::INVALID_SOCKET) {
    m_nConnectError = plat::LastError();
    return plat::INVALID_SOCKET;
  }
  // A new connection is in the protocol's default type A, whatever the last one used.
  m_cCurType = 'A';
  return sock;
}

int CFtpSession::Quit() {
  int result = 0;
  if (m_sockCtrl != plat::INVALID_SOCKET) {
    Command(m_sockCtrl, "quit");
    EndTls(m_sockCtrl, true);
    plat::Shutdown(m_sockCtrl, SHUT_RDWR);
    plat::CloseSocket(m_sockCtrl);
    m_sockCtrl = plat::INVALID_SOCKET;
    m_bConnected = 0;
    result = 1;
  }
  CloseLostSocket();
  m_bSessionLost = 0;
  m_bFeatReplyOwed = false;
  // Ended on purpose: nothing to reconnect to, and no password to hold on to.
  m_strLoginHost.clear();
  m_strLoginUser.clear();
  m_strLoginPassword.clear();
  m_options.password.clear();
  m_strLostDir.clear();
  DeleteListingCache(m_strCacheDir);
  return result;
}

// A command as the transcript shows it: what follows PASS or ACCT is a secret.
std::string TranscriptText(const std::string& line) {
  for (const char* verb : {"PASS", "ACCT"}) {
    const std::size_t n = std::strlen(verb);
    if (line.size() >= n && strncasecmp(line.c_str(), verb, n) == 0 &&
        (line.size() == n || line[n] == ' '))
      return std::string(verb) + " ****";
  }
  return line;
}

int CFtpSession::SendCommand(SOCKET sock, const std::string& line) {
  if (sock == plat::INVALID_SOCKET) return -1;
  // While an exchange or a transfer runs, only "quit" may go out.
  if (m_nBusy > 0 && strcasecmp(line.c_str(), "quit") != 0) return -1;
  // A line break inside the text would smuggle in a second command.
  if (line.find_first_of("\r\n") != std::string::npos) {
    StatusText(0, "Command not sent: it contains a line break");
    return -1;
  }
  ++m_nBusy;
  m_nLastCommandUs = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  m_szCmd = EscapeTelnetIac(line);
  m_szCmd += "\r\n";
  Host().Transcript(ISessionHost::TranscriptKind::Sent, TranscriptText(line));
  int sent = SendAll(sock, m_szCmd.data(), static_cast<int>(m_szCmd.size()));
  if (sent == -1 && plat::LastError() == plat::WSAETIMEDOUT)
    LoseSession(sock, WinsockErrorText(plat::WSAETIMEDOUT));
  --m_nBusy;
  return sent;
}

int CFtpSession::CommandV(SOCKET sock, const char* format, va_list args) {
  std::string text = plat::FormatV(format, args);
  m_nLastReply = 0;
  if (sock == plat::INVALID_SOCKET) return -1;
  if (SendCommand(sock, text) == -1) return 0;
  return GetReply(sock);
}

int CFtpSession::Command(SOCKET sock, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = CommandV(sock, format, args);
  va_end(args);
  return result;
}

int CFtpSession::CommandCode(SOCKET sock, const char* format, ...) {
  va_list args;
  va_start(args, format);
  CommandV(sock, format, args);
  va_end(args);
  return m_nLastReply;
}

int CFtpSession::ReadReplyLine(SOCKET sock) {
  if (sock == plat::INVALID_SOCKET) return 0;
  ++m_nBusy;
  m_bAbort = 0;
  m_szReply.clear();
  // Kept local until the end: the pump may run another exchange in between.
  LineEnd end = LineEnd::Closed;
  int error = 0;

  std::string line;
  std::size_t bytes = 0;
  char chunk[kPeekBytes];
  int last = SocketRecv(sock, chunk, kPeekBytes, plat::kMsgPeek);
  int peeked = last;
  while (peeked > 0) {
    const void* stop = std::memchr(chunk, '\n', static_cast<std::size_t>(peeked));
    const void* nul = std::memchr(chunk, '\0', static_cast<std::size_t>(peeked));
    if (!stop || (nul && nul < stop)) stop = nul;
    int take = stop ? static_cast<int>(static_cast<const char*>(stop) - chunk) + 1 : peeked;
    PumpOneMessage();
    last = SocketRecv(sock, chunk, static_cast<std::size_t>(take));
    if (last <= 0) break;
    line.append(chunk, static_cast<std::size_t>(last));
    bytes += static_cast<std::size_t>(last);
    if (chunk[last - 1] == '\n') {
      end = LineEnd::LineFeed;
      break;
    }
    // Checked before peeking again: a peek could wait for bytes that belong to the next line.
    if (line.size() >= kLineCut) {
      end = SkipRestOfLine(sock, &bytes, &last);
      break;
    }
    last = peeked = SocketRecv(sock, chunk, kPeekBytes, plat::kMsgPeek);
  }

  int code = 0;
  if (last == plat::SOCKET_ERROR) {
    end = LineEnd::Error;
    error = plat::LastError();
    if (IsFatalReadError(error)) {
      m_bAbort = 1;
    } else if (error == plat::WSAETIMEDOUT) {
      // Half a reply after a silence is no reply; a late one would answer the next command.
      LoseSession(sock, WinsockErrorText(error));
    } else {
      code = std::atoi(line.substr(0, 3).c_str());
    }
  } else {
    code = std::atoi(line.substr(0, 3).c_str());
  }
  if (m_bAbort) code = 421;

  // The reply is text: it ends at the first NUL.
  std::size_t len = std::min(line.find('\0'), line.size());
  while (len > 2 && (line[len - 1] == ' ' || line[len - 1] == '\r' || line[len - 1] == '\n')) --len;
  line.resize(len);
  m_szReply = std::move(line);
  if (bytes > 0) Host().Transcript(ISessionHost::TranscriptKind::Received, m_szReply);
  m_lineEnd = end;
  m_nLineBytes = bytes;
  m_nReadError = error;
  --m_nBusy;
  return code;
}

CFtpSession::LineEnd CFtpSession::SkipRestOfLine(SOCKET sock, std::size_t* bytes, int* last) {
  // The text keeps its cut; what is left of the line is read and dropped, so that the next
  // line read is the next line the server sent.
  char chunk[kSkipBytes];
  for (;;) {
    int peeked = SocketRecv(sock, chunk, sizeof chunk, plat::kMsgPeek);
    *last = peeked;
    if (peeked <= 0) return LineEnd::Closed;
    const void* stop = std::memchr(chunk, '\n', static_cast<std::size_t>(peeked));
    int take = stop ? static_cast<int>(static_cast<const char*>(stop) - chunk) + 1 : peeked;
    PumpOneMessage();
    *last = SocketRecv(sock, chunk, static_cast<std::size_t>(take));
    if (*last <= 0) return LineEnd::Closed;
    *bytes += static_cast<std::size_t>(*last);
    if (chunk[*last - 1] == '\n') return LineEnd::LineFeed;
    if (*bytes > kMaxLineBytes) return LineEnd::Cut;
  }
}

int CFtpSession::GetReply(SOCKET sock) {
  if (sock == plat::INVALID_SOCKET) return 0;
  const std::size_t kept = m_pReplyLines ? m_pReplyLines->size() : 0;
  int r = ReadReply(sock);
  if (!m_bFeatReplyOwed || m_nLastReply == 0) return r;
  // The first reply after an unanswered FEAT: a 211 is FEAT's late answer, whatever else
  // came answers the command. Either way nothing is owed any more.
  m_bFeatReplyOwed = false;
  if (m_nLastReply != 211) return r;
  if (m_pReplyLines) m_pReplyLines->resize(kept);
  m_nLastReply = 0;
  return ReadReply(sock);
}

int CFtpSession::ReadReply(SOCKET sock) {
  if (sock == plat::INVALID_SOCKET) return 0;
  ++m_nBusy;
  // The lines of one reply are read in a loop; m_nReplyDepth counts them as nested reads did.
  int lines = 0;
  std::size_t total = 0;
  bool lost = false;
  for (;;) {
    ++m_nReplyDepth;
    ++lines;
    int code = ReadReplyLine(sock);
    total += m_nLineBytes;
    if (m_pReplyLines && m_nLineBytes > 0) m_pReplyLines->push_back(m_szReply);
    bool more =
        (code >= 1 && code <= 99) || code > 599 || (m_szReply.size() > 3 && m_szReply[3] == '-');
    if (m_bAbort) {
      code = 421;
      m_nLastReply = 421;
      break;
    }
    // Closed or failed before the reply was complete: there is no reply.
    if (m_lineEnd == LineEnd::Error || (m_lineEnd == LineEnd::Closed && m_nLineBytes == 0)) {
      lost = true;
      // A session that was up has ended: every caller sees it as lost, not as a refusal.
      // The connection sequence reports its own failures and retries.
      if (!m_bConnecting && sock == m_sockCtrl)
        LoseSession(sock, m_lineEnd == LineEnd::Error ? WinsockErrorText(m_nReadError)
                                                      : "Remote has closed the connection");
      break;
    }
    if ((m_nReplyDepth == 1 || m_nLastReply == 0) && code >= 100 && code <= 599)
      m_nLastReply = code;
    // Only the code followed by a blank, or the code alone, ends a multi-line reply; every
    // other line inside it is text ("220-x", "220x", "2200 users", other codes, none).
    const bool closing = code == m_nLastReply && (m_szReply.size() == 3 || m_szReply[3] == ' ');
    const bool ends = !more && !(m_nLastReply > 0 && m_nReplyDepth > 1 && !closing);
    // A line that never ends, or a reply that never does, is nothing a server means.
    const bool multiLine = more || lines > 1;
    if (m_lineEnd == LineEnd::Cut || (!ends && total > kMaxReplyBytes) ||
        (multiLine && m_nLineBytes > kMaxLineInReply)) {
      LoseSession(sock, "Server reply too long, connection closed");
      lost = true;
      break;
    }
    if (ends) break;
  }
  m_nReplyDepth -= lines;
  --m_nBusy;
  // 421 closes the session whatever it answers: it is never the reply to a command.
  if (!lost && !m_bAbort && m_nLastReply == 421) {
    LoseSession(sock, m_szReply);
    lost = true;
  }
  if (lost) m_nLastReply = 0;
  if (m_nLastReply == 550) return 550;
  if (m_nLastReply >= 100 && m_nLastReply <= 599) return m_nLastReply / 100;
  return 0;
}

std::shared_ptr<CTlsChannel> CFtpSession::TlsOf(SOCKET s) const {
  if (m_tls.empty()) return nullptr;
  auto it = m_tls.find(s);
  return it == m_tls.end() ? nullptr : it->second;
}

// The channel is held for the call: a handler in the pump may end it meanwhile.
int CFtpSession::SocketRecv(SOCKET s, void* buf, std::size_t len, int flags) {
  if (std::shared_ptr<CTlsChannel> tls = TlsOf(s))
    return tls->Read(buf, len, (flags & plat::kMsgPeek) != 0);
  return plat::Recv(s, buf, len, flags);
}

int CFtpSession::SocketSend(SOCKET s, const void* data, std::size_t len, int flags) {
  if (std::shared_ptr<CTlsChannel> tls = TlsOf(s)) return tls->Write(data, len);
  return plat::Send(s, data, len, flags);
}

void CFtpSession::EndTls(SOCKET s, bool notify) {
  auto it = m_tls.find(s);
  if (it == m_tls.end()) return;
  std::shared_ptr<CTlsChannel> tls = std::move(it->second);
  m_tls.erase(it);
  // The data connection's last bytes must reach the server; after QUIT nothing waits for us.
  if (notify) tls->Close(s != m_sockCtrl);
  if (s == m_sockCtrl || s == m_sockLost) Host().Encryption({});
}

// TLS may hold a whole reply already read from the socket, which poll() does not see.
bool CFtpSession::ReplyWaiting(SOCKET ctrl, int ms) const {
  if (std::shared_ptr<CTlsChannel> tls = TlsOf(ctrl); tls && tls->Pending()) return true;
  pollfd fd = {ctrl, POLLIN, 0};
  return ::poll(&fd, 1, ms) > 0;
}

std::string CFtpSession::EncryptionText() const {
  std::shared_ptr<CTlsChannel> tls = TlsOf(m_sockCtrl);
  return tls ? tls->Version() : std::string();
}

int CFtpSession::SendAll(SOCKET sock, const char* data, int length, int flags) {
  int sent = 0;
  while (sent < length) {
    int n = SocketSend(sock, data + sent, static_cast<std::size_t>(length - sent), flags);
    if (n <= 0) return -1;
    sent += n;
  }
  return sent;
}

SOCKET CFtpSession::ReleaseSocket(SOCKET sock) {
  if (sock == plat::INVALID_SOCKET) return plat::INVALID_SOCKET;
  // A read or write cut short has no close_notify to send.
  EndTls(sock, !plat::IsBlocking());
  if (plat::IsBlocking()) {
    plat::CancelBlockingCall();
    m_bAbort = 1;
  }
  if (plat::CloseSocket(sock) == 0) return plat::INVALID_SOCKET;
  return sock;
}

void CFtpSession::LoseSession(SOCKET sock, const std::string& why) {
  StatusText(0, "%s", why.c_str());
  plat::Shutdown(sock, SHUT_RDWR);
  // Callers further up still hold the number: it stays open (shut down, every call on it
  // fails) until the next connection or Quit, so it cannot name a new socket meanwhile.
  // Where a reconnect goes back to.
  if (m_bConnected && !m_szCurDir.empty()) m_strLostDir = KnownCurrentDir(*this);
  if (sock == m_sockCtrl) {
    CloseLostSocket();
    m_sockLost = sock;
    m_sockCtrl = plat::INVALID_SOCKET;
  }
  m_bConnected = 0;
  m_bSessionLost = 1;
  m_bFeatReplyOwed = false;
  m_szLastError = why;
  if (TlsOf(sock)) Host().Encryption({});
}

void CFtpSession::CloseLostSocket() {
  if (m_sockLost != plat::INVALID_SOCKET) {
    EndTls(m_sockLost, false);
    plat::CloseSocket(m_sockLost);
  }
  m_sockLost = plat::INVALID_SOCKET;
}

std::string CFtpSession::FailureTextSince(unsigned long count) const {
  if (m_nActivityTexts == count) return {};
  for (const char* progress : {"Upload: ", "Downloading ", "Restoring "})
    if (m_strLastActivityText.rfind(progress, 0) == 0) return {};
  if (IsPositiveReply(m_strLastActivityText)) return {};
  return m_strLastActivityText;
}

bool CFtpSession::IsPositiveReply(std::string_view text) {
  return text.size() >= 3 && (text[0] == '1' || text[0] == '2') &&
         std::isdigit(static_cast<unsigned char>(text[1])) &&
         std::isdigit(static_cast<unsigned char>(text[2])) &&
         (text.size() == 3 || text[3] == ' ' || text[3] == '-');
}

std::string CFtpSession::WinsockErrorText(int error) {
  switch (error) {
    case 6:
      return "Login Failed";
    case 10004:
      return "Blocking call cancelled";
    case 10022:
      return "App version not supported by DlL";
    case 10024:
      return "No file descriptors available";
    case 10035:
      return "Socket marked as non-blocking ant SO_LINGER set not 0";
    case 10036:
      return "Blocking operation in progress";
    case 10038:
      return "Descriptor is not a socket";
    case 10041:
      return "Protocol wrong type for this socket";
    case 10043:
      return "Specified protocol not supported";
    case 10044:
      return "Socket type not supported for address family";
    case 10047:
      return "Address family not supported";
    case 10048:
      return "Address already in use";
    case 10049:
      return "Address not available";
    case 10050:
      return "Network subsystem failed";
    case 10053:
      return "Connection aborted";
    case 10054:
      return "Connection reset";
    case 10055:
      return "No buffer space available";
    case 10057:
      return "Not connected";
    case 10060:
      return "Connection timed out";
    case 10061:
      return "Connection refused";
    case 10064:
      return "Host down";
    case 10065:
      return "Host unreachable";
    case 10091:
      return "WinSock not present or not responding";
    case 10092:
      return "Version of Winsock not supported";
    case 10093:
      return "WSA Startup not initialized";
    case 11001:
      return "Authoritive: Host not found";
    case 11002:
      return "Non-authoritive: host not found or server failure";
    case 11003:
      return "Non-recoverable: refused or not implemented";
    case 11004:
      return "Valid name, no data record for type";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "error %u", static_cast<unsigned>(error));
      return text;
    }
  }
}

void CFtpSession::StatusText(int pane, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = plat::FormatV(format, args);
  va_end(args);
  if (pane == 0) {
    m_strLastActivityText = text;
    ++m_nActivityTexts;
  }
  m_pHost->StatusText(pane, text);
}

void CFtpSession::PumpOneMessage() {
  const int abortBefore = m_bAbort;
  m_pHost->PumpOneMessage();
  // An abort requested by a handler in the pump (closing the window, say) ends a connection
  // sequence like its Cancel does.
  if (m_bConnecting && !abortBefore && m_bAbort) m_bConnectAborted = true;
  // Either ends the wait in progress, not only the next step.
  if (ConnectCancelled()) plat::CancelBlockingCall();
}

void CFtpSession::SetFrameTitle(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = plat::FormatV(format, args);
  va_end(args);
  m_pHost->SetFrameTitle(text);
}

std::string EscapeTelnetIac(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    out += c;
    if (static_cast<unsigned char>(c) == 0xFF) out += c;
  }
  return out;
}

void CFtpSession::DeleteListingCache(const std::string& connectionFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = connectionFolder.empty() ? fs::path(Settings().strProgramDir + "Cache")
                                                   : fs::path(connectionFolder);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".ftp" || !it->is_regular_file(ec)) continue;
    std::error_code ignored;
    fs::remove(p, ignored);
  }
  // Only when empty: whatever else lies there is not ours to delete.
  if (!connectionFolder.empty()) fs::remove(folder, ec);
}
