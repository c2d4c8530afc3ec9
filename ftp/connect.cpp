// The connection sequence: find and connect (with retries), greeting, login (with retries),
// PWD, and the server type from SYST; an unknown type may be reported to a report server.
#include <poll.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "ftp/listing_service.h"
#include "listing/listing_cache.h"
#include "platform/files.h"

namespace {

struct SystemName {
  const char* text;
  int type;
};

// Searched in this order; the first text found in the SYST reply decides.
constexpr SystemName kSystemNames[] = {
    {"Windows_NT", 6014},  // SYS_WINNT
    {"BSD-", 6016},        // SYS_BSD
    {"UNIX", 6010},        // SYS_UNIX
    {"WFTPD", 6018},       // SYS_WFTPD
    {"MACOS", 6017},       // SYS_MACOS
};

constexpr int kSystRefused = 5;

// 530: the server (or the gateway) turned the user or the password down.
bool LoginRefused(const std::string& reply) {
  return reply.compare(0, 3, "530") == 0 &&
         (reply.size() == 3 || reply[3] == ' ' || reply[3] == '-');
}

}  // namespace

std::string CFtpSession::FailureText() const {
  if (!m_szReply.empty() && !IsPositiveReply(m_szReply)) return m_szReply;
  if (m_nReadError != 0) return WinsockErrorText(m_nReadError);
  return "Connection closed by server";
}

int CFtpSession::ReadGreeting(SOCKET sock) {
  // 120 means "ready in a while": the real greeting follows.
  int r = 0;
  do {
    r = GetReply(sock);
  } while (r == 1 && !m_bAbort);
  return r;
}

bool CFtpSession::ConnectCancelled() {
  if (!m_bConnecting || (!m_bConnectAborted && !Host().ConnectingCancelled())) return false;
  m_bAbort = 1;
  return true;
}

int CFtpSession::ConnectSequence(const std::string& host, const std::string& user,
                                 const std::string& password) {
  ConnectionOptions options = m_options;
  options.host = host;
  options.user = user;
  options.password = password;
  options.useGateway = m_bFirewall != 0;
  // A new sequence reads the gateway settings afresh; a reconnect keeps its connection's.
  if (!m_bQuietConnect) options.gateway.reset();
  return ConnectSequence(options);
}

int CFtpSession::ConnectSequence(const ConnectionOptions& given) {
  m_options = given;
  m_options.pinnedSha256 = NormalFingerprint(given.pinnedSha256);
  m_bFirewall = m_options.useGateway ? 1 : 0;
  const std::string host = m_options.host;
  const std::string user = m_options.user;
  const std::string password = m_options.password;
  const PROGRAM_SETTINGS& settings = Settings();
  // A reconnect tries once: the user is waiting for a command, not for a connection.
  const int retries = m_bQuietConnect ? 0 : settings.nRetry;
  plat::SetTimeLimit(settings.nTimeLimit);
  if (!m_bQuietConnect) {
    m_strLoginHost.clear();
    m_strLoginUser.clear();
    m_strLoginPassword.clear();
    m_strLostDir.clear();
    m_strAcceptedSha256.clear();
    m_unverifiedCertificate = {};
  }
  m_szLastError.clear();
  ForgetServerRefusals();
  m_bSessionLost = 0;
  m_bPromptCancelled = false;
  m_bConnectAborted = false;

  // Only this window's listings: another window may be connected to another server.
  DeleteListingCache(m_strCacheDir);
  m_strCacheDir = ConnectionCacheFolder(ListingCacheFolder(settings.strProgramDir), host, user);
  if (m_nExtraSession > 0)
    m_strCacheDir.insert(m_strCacheDir.size() - 1, "~x" + std::to_string(m_nExtraSession));
  DeleteListingCache(m_strCacheDir);  // left by an earlier run that ended without Quit
  if (!m_bQuietConnect) Host().ConnectingShow(true);
  m_bConnecting = true;
  StatusText(0, "Finding %s", "");

  std::string target = host;
  if (m_bFirewall) {
    if (!m_options.gateway) {
      LoadFirewallSettings();
      m_options.gateway = FirewallSettings();
    }
    target = m_options.gateway->strGateHost;
  }
  StatusText(0, "Finding %s", target.c_str());
  Host().ConnectingCaption("Searching for FTP Server " + host);
  m_strHost = host;
  Host().SetBusyCursor(true);

  // A failed sequence is never connected: the control connection goes with it.
  auto closeControl = [&] {
    if (m_sockCtrl == plat::INVALID_SOCKET) return;
    EndTls(m_sockCtrl, false);
    plat::Shutdown(m_sockCtrl, SHUT_RDWR);
    plat::CloseSocket(m_sockCtrl);
    m_sockCtrl = plat::INVALID_SOCKET;
  };
  auto fail = [&](const std::string& why) {
    m_szLastError = why;
    m_bConnected = 0;
    closeControl();
    m_bConnecting = false;
    Host().SetBusyCursor(false);
    Host().ConnectingShow(false);
    return -1;
  };
  // The user ended it (Cancel in the Connecting window or in a password prompt): no message.
  auto ended = [&] { return fail(std::string()); };

  SOCKET sock;
  int attempts = 0;
  const bool implicitTls = m_options.tls == TlsMode::Implicit;
  // Explicit TLS, unless the choice is plain or a handshake this server cannot make sent the
  // sequence round again in clear.
  bool inClear = m_options.tls == TlsMode::Plain;
  std::string tlsWhy;
  for (;;) {
    while ((sock = Connect(target, implicitTls ? "ftps" : "ftp", "tcp")) == plat::INVALID_SOCKET) {
      if (ConnectCancelled()) return ended();
      // The reply buffer still holds whatever an earlier connection said: name the real cause.
      if (attempts >= retries) return fail(WinsockErrorText(m_nConnectError));
      ++attempts;
      StatusText(0, "Connection failed %d of %d times", attempts, retries);
      if (attempts == retries) {
        m_bAbort = 1;
        Host().MessageBox("Connection failed, Please check profile settings");
      }
    }

    StatusText(0, "Connect To %s", target.c_str());
    Host().ConnectingCaption("Connecting to " + host);
    plat::GetSockName(sock, &m_addrLocal);
    if (m_sockCtrl != plat::INVALID_SOCKET && m_sockCtrl != sock) plat::CloseSocket(m_sockCtrl);
    CloseLostSocket();
    m_sockCtrl = sock;
    m_nReplyDepth = 0;
    m_nLastReply = 0;
    if (ConnectCancelled()) return ended();
    m_tls.clear();
    m_bProtectData = false;
    m_refusedCertificate = {};
    if (implicitTls && !SecureControl(sock, true, &tlsWhy))
      return ConnectCancelled() ? ended() : fail(tlsWhy);

    const int greeting = ReadGreeting(sock);
    if (ConnectCancelled()) return ended();
    if (greeting != 2) return fail(FailureText());

    // The urgent byte of the abort sequence must arrive inline.
    if (plat::SetSockOptInt(sock, SOL_SOCKET, SO_OOBINLINE, 1) == plat::SOCKET_ERROR)
      return fail(FailureText());
    if (implicitTls || inClear) break;
    m_bHandshakeFailed = false;
    if (SecureControl(sock, false, &tlsWhy)) break;
    if (ConnectCancelled() || tlsWhy.empty()) return ended();
    // A server whose TLS OpenSSL will not speak (TLS 1.0 only, say) worked in clear before:
    // the connection it broke is made again, in clear.
    if (!m_bHandshakeFailed || !MayGoOnInClear(tlsWhy, &tlsWhy)) return fail(tlsWhy);
    Host().Note("Going On Without Encryption: " + tlsWhy);
    closeControl();
    inClear = true;
    attempts = 0;
  }

  Host().ConnectingCaption("Logon for user " + user);
  attempts = 0;
  while (Login(sock, user, password) != 2) {
    if (m_bPromptCancelled || ConnectCancelled()) return ended();
    // Retrying on a connection that is gone only repeats the failure, and a refused login
    // only repeats the refusal (servers close the connection after a few).
    if (attempts >= retries || m_sockCtrl != sock || LoginRefused(m_szReply))
      return fail(FailureText());
    ++attempts;
    StatusText(0, "Login in failed retrying %d of %d times", attempts, retries);
  }

  if (TlsOf(sock) && !ProtectData(sock, &tlsWhy)) return fail(tlsWhy);
  m_bConnected = 1;
  LearnFeatures(sock);
  if (ConnectCancelled()) return ended();
  SendPwd(sock);
  m_szCurDir = m_szReply;
  if (ConnectCancelled()) return ended();

  m_nSystemType = DetectSystemType(sock);
  if (m_nSystemType == -1)
    return fail(m_bSystNoReply ? FailureText() : std::string("System Type Not Supported"));

  StatusText(0, "Retrieving Directory...");
  m_bConnecting = false;
  Host().SetBusyCursor(false);
  Host().ConnectingShow(false);
  m_strLoginHost = host;
  m_strLoginUser = user;
  return 0;
}

ConnectionOptions CFtpSession::ExtraSessionOptions() const {
  ConnectionOptions options = m_options;
  options.host = m_strLoginHost;
  options.user = m_strLoginUser;
  options.password = m_strLoginPassword;
  options.useGateway = m_bFirewall != 0;
  options.settings = Settings();
  options.dataMode = DataModeKey(DataModeInForce());
  options.keepDataMode = {};
  options.keepTlsSeen = {};
  options.takeUntrusted = false;
  if (TlsOf(m_sockCtrl)) {
    // Encrypted as this one is, with its certificate, and never in clear: nobody is asked.
    options.tlsSeen = true;
    if (!m_strAcceptedSha256.empty()) options.pinnedSha256 = m_strAcceptedSha256;
  } else if (options.tls == TlsMode::Auto) {
    // This session went on in clear (no TLS here, or the user agreed): so does its helper.
    options.tls = TlsMode::Plain;
  }
  return options;
}

// FEAT, and the options it makes possible: names in UTF-8, and the MLSD facts the list shows.
void CFtpSession::LearnFeatures(SOCKET sock) {
  std::vector<std::string> lines;
  int r = 0;
  m_nLastReply = 0;
  if (SendCommand(sock, "FEAT") != -1) {
    // A server that never answers FEAT costs a short wait of its own, not the time limit;
    // its answer may still come, and must not answer the next command.
    if (AwaitReply(sock, WaitWithinTimeLimit(kFeatReplyWait))) {
      m_pReplyLines = &lines;
      r = GetReply(sock);
      m_pReplyLines = nullptr;
    } else if (sock == m_sockCtrl && !ConnectCancelled()) {
      m_bFeatReplyOwed = true;
    }
  }
  // 500 or 502 (or anything but 211, or no answer): a server from before FEAT offers nothing
  // it names.
  m_features = r == 2 ? ParseFeatReply(lines) : SERVER_FEATURES{};
  if (m_features.bUtf8) CommandCode(sock, "OPTS UTF8 ON");
  if (ListsWithMlsd()) {
    const std::string facts = WantedMlstFacts(m_features.strMlstFacts);
    if (!facts.empty()) CommandCode(sock, "OPTS MLST %s", facts.c_str());
  }
}

bool CFtpSession::ListsWithMlsd() const {
  return m_features.bMlsd && !m_bMlsdRefused && !Settings().bUseList;
}

int CFtpSession::Reconnect() {
  if (!CanReconnect() || m_nBusy > 0) return -1;
  const std::string host = m_strLoginHost;
  const std::string user = m_strLoginUser;
  const std::string password = m_strLoginPassword;
  const std::string folder = m_strLostDir;
  const std::string shownHost = m_strHost;  // the caller's name for it (the batch's has no port)
  const std::string lostWhy = m_szLastError;
  StatusText(0, "Reconnecting To %s", shownHost.c_str());
  m_bQuietConnect = true;
  const int r = ConnectSequence(host, user, password);
  m_bQuietConnect = false;
  if (r != 0) {
    // Both causes: why the session ended, and why it could not be made again.
    const std::string why = m_szLastError;
    m_szLastError = lostWhy;
    if (!why.empty())
      m_szLastError += (lostWhy.empty() ? "" : "\n") + ("Reconnecting Failed: " + why);
    m_bSessionLost = 1;
    m_bConnected = 0;
    return -1;
  }
  m_strHost = shownHost;
  m_strLostDir.clear();
  std::string why;
  if (folder.empty() || EnterDir(folder, &why)) return 0;
  // Connected, but not in the folder it was in: a relative name would act in another one.
  if (!m_bSessionLost) LoseSession(m_sockCtrl, why);
  m_strLostDir = folder;  // a later reconnect tries again
  m_szLastError = lostWhy + (lostWhy.empty() ? "" : "\n") + "Reconnecting Failed: " + why;
  return -1;
}

bool CFtpSession::NoticeLostConnection() {
  if (m_bSessionLost) return true;
  if (!m_bConnected || m_nBusy > 0 || m_sockCtrl == plat::INVALID_SOCKET) return false;
  pollfd fd = {m_sockCtrl, POLLIN, 0};
  if (::poll(&fd, 1, 0) <= 0) return false;
  // Nothing is asked: what came is the server's goodbye (a 421) or the end of the connection.
  const SOCKET sock = m_sockCtrl;
  GetReply(sock);
  LoseIfGone(sock);
  return m_bSessionLost != 0;
}

int CFtpSession::KeepAlive() {
  if (!m_bConnected || m_nBusy > 0 || m_sockCtrl == plat::INVALID_SOCKET || m_bSessionLost)
    return -1;
  if (NoticeLostConnection()) return 0;
  const SOCKET sock = m_sockCtrl;
  const int r = Command(sock, "NOOP");
  if (r == 0) LoseIfGone(sock);
  return r;
}

// A read that failed or found the connection closed without a reply ends the session, also
// where the reply reader only gave up (a reset).
void CFtpSession::LoseIfGone(SOCKET sock) {
  if (m_bSessionLost) {
    m_bAbort = 0;
    return;
  }
  if (m_lineEnd == LineEnd::Error || m_lineEnd == LineEnd::Closed || m_nLastReply == 0) {
    const int error = m_nReadError != 0 ? m_nReadError : plat::LastError();
    LoseSession(sock, m_lineEnd == LineEnd::Closed || error == 0
                          ? std::string("Remote has closed the connection")
                          : WinsockErrorText(error));
  }
  m_bAbort = 0;
}

long long CFtpSession::IdleMilliseconds() const {
  const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  return (now - m_nLastCommandUs) / 1000;
}

int CFtpSession::DetectSystemType(SOCKET ctrl) {
  m_bSystNoReply = false;
  int r = Command(ctrl, "SYST");
  // 550 is a refusal like any other 5yz.
  if (r == 5 || r == 550) return kSystRefused;
  // Without a real answer there is no system to report, only a connection that failed.
  if (r != 2) {
    m_bSystNoReply = true;
    return -1;
  }
  for (const SystemName& name : kSystemNames) {
    if (m_szReply.find(name.text) != std::string::npos) {
      m_nSystemType = name.type;
      return name.type;
    }
  }

  const std::string syst = m_szReply;
  const std::string report = plat::PrivateTempDir() + "Unsupported.ftp";
  const std::string message = syst +
                              " is not a supported system. To add it to the supported list "
                              "please send the file " +
                              report + " to Zelvane via FTP or Email.";
  StatusText(0, "Processing Information...");
  int listed = RecvFile(ctrl, "LIST", report, 'A');
  plat::AppendToFile(report, syst + '\n');
  StatusText(0, "Error: System Not Supported");
  if (!Host().AskUnsupportedSystem(message) || listed != 2) return -1;

  Quit();
  const PROGRAM_SETTINGS& settings = Settings();
  // Nothing leaves the machine unless a report server is configured.
  SOCKET sock = settings.strReportHost.empty() ? plat::INVALID_SOCKET
                                               : Connect(settings.strReportHost, "ftp", "tcp");
  if (sock == plat::INVALID_SOCKET) {
    Host().MessageBox("Unable to Connect to Zelvane's System");
    return -1;
  }
  plat::GetSockName(sock, &m_addrLocal);
  m_sockCtrl = sock;
  m_nLastReply = 0;
  if (ReadGreeting(sock) != 2) {
    m_szLastError = WinsockErrorText(plat::LastError());
    return -1;
  }
  if (plat::SetSockOptInt(sock, SOL_SOCKET, SO_OOBINLINE, 1) == plat::SOCKET_ERROR) {
    m_bConnected = 0;
    m_szLastError = WinsockErrorText(plat::LastError());
    return -1;
  }
  // The report server is reached directly, never through the user's gateway.
  const int firewall = m_bFirewall;
  m_bFirewall = 0;
  Login(sock, "anonymous", settings.strReportEmail);
  m_bFirewall = firewall;
  m_bConnected = 1;
  ChangeDir("unsupported");

  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::snprintf(name, sizeof name, "STOR UnSup%d%d%d%d%d.ftp", local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  SendFile(sock, name, report, 'A');
  Quit();
  return -1;
}

void CFtpSession::UseTls(const std::string& tlsKey, bool seenBefore,
                         std::function<void()> keepSeen) {
  m_options.tls = TlsModeFromKey(tlsKey);
  m_options.keepTlsSeen = std::move(keepSeen);
  m_options.tlsSeen = seenBefore;
}

void CFtpSession::PinCertificate(const std::string& sha256) {
  m_options.pinnedSha256 = NormalFingerprint(sha256);
}

bool CFtpSession::SecureControl(SOCKET sock, bool implicit, std::string* why) {
  if (implicit) return StartControlTls(sock, why);
  const int code = CommandCode(sock, "AUTH TLS");
  if (code == 234) return StartControlTls(sock, why);
  if (code == 0) {
    *why = FailureText();
    return false;
  }
  const std::string refusal = m_szReply;
  if (!MayGoOnInClear("Server Refused TLS: " + refusal, why)) return false;
  StatusText(0, "Not Encrypted: %s", refusal.c_str());
  return true;
}

bool CFtpSession::MayGoOnInClear(const std::string& cause, std::string* why) {
  *why = cause;
  if (m_options.tls != TlsMode::Auto) return false;
  // Once encrypted, always encrypted: TLS that fails now may be someone in between.
  if (!m_options.tlsSeen) return true;
  const std::string question = m_strHost + " has used TLS before, but now: " + cause +
                               ". Someone may be between you and the server. "
                               "Connect without encryption? The password is sent in clear.";
  return Host().AskPlainAfterTls(question);
}

bool CFtpSession::StartControlTls(SOCKET sock, std::string* why) {
  StatusText(0, "Starting TLS With %s", m_strHost.c_str());
  std::unique_ptr<CTlsChannel> channel = CTlsChannel::Start(sock, m_strConnectName, nullptr, why);
  if (!channel) {
    // The server answered, but not in a TLS this end speaks; a silent one or a Cancel is no
    // reason to try in clear.
    const int error = plat::LastError();
    m_bHandshakeFailed = error != plat::WSAETIMEDOUT && error != plat::WSAEINTR;
    return false;
  }
  if (!CertificateAccepted(*channel, sock, why)) return false;
  const std::string version = channel->Version();
  m_tls[sock] = std::move(channel);
  Host().Encryption(version);
  if (!m_options.tlsSeen) {
    if (m_options.keepTlsSeen) m_options.keepTlsSeen();
    m_options.tlsSeen = true;
  }
  return true;
}

bool CFtpSession::CertificateAccepted(const CTlsChannel& channel, SOCKET sock, std::string* why) {
  if (channel.Trusted()) return true;
  sockaddr_in peer{};
  plat::GetPeerName(sock, &peer);
  CertificateInfo info = channel.Certificate();
  info.host = m_strConnectName;
  info.port = ntohs(peer.sin_port);
  const std::string hex = NormalFingerprint(info.sha256);
  auto accepted = [&] {
    m_strAcceptedSha256 = hex;
    return true;
  };
  if (!hex.empty() && (hex == m_options.pinnedSha256 || hex == m_strAcceptedSha256))
    return accepted();
  const std::string folder = Settings().strProgramDir;
  const std::string known = KnownFingerprint(folder, info.host, info.port);
  if (!hex.empty() && hex == known) return accepted();
  // What the user trusted before, stored or given: another certificate now is a change.
  const std::string expected = known.empty() ? m_options.pinnedSha256 : known;
  if (!expected.empty()) info.knownSha256 = SpacedFingerprint(expected);
  // Encrypted but unverified is no worse than the clear text it stands for.
  if (m_options.takeUntrusted && expected.empty() && !hex.empty()) {
    m_unverifiedCertificate = info;
    return accepted();
  }
  m_refusedCertificate = info;
  switch (Host().AskCertificate(info)) {
    case CertificateAnswer::AlwaysTrust:
      if (!TrustFingerprint(folder, info.host, info.port, hex))
        StatusText(0, "Unable To Save The Trusted Certificate");
      return accepted();
    case CertificateAnswer::ConnectOnce:
      return accepted();
    case CertificateAnswer::Cancel:
      break;
  }
  *why = (expected.empty() ? "Certificate Not Trusted (" : "Certificate Changed (") + info.problem +
         "): SHA-256 " + info.sha256;
  return false;
}

bool CFtpSession::ProtectData(SOCKET sock, std::string* why) {
  const int pbsz = CommandCode(sock, "PBSZ 0");
  const int prot = pbsz / 100 == 2 ? CommandCode(sock, "PROT P") : pbsz;
  m_bProtectData = prot / 100 == 2;
  if (m_bProtectData) return true;
  if (prot == 0) {
    *why = FailureText();
    return false;
  }
  if (m_options.tls == TlsMode::Require || m_options.tls == TlsMode::Implicit) {
    *why = "Server Refused To Encrypt Data: " + m_szReply;
    return false;
  }
  // Listings and files will cross in clear, though the login did not: worth a note that stays.
  Host().Note("Data Not Encrypted: " + m_szReply);
  return true;
}

bool CFtpSession::StartDataTls(SOCKET data) {
  if (!m_bProtectData) return true;
  std::shared_ptr<CTlsChannel> control = TlsOf(m_sockCtrl);
  // Only one data connection at a time: whatever else is held is a socket gone.
  for (auto it = m_tls.begin(); it != m_tls.end();)
    it = it->first == m_sockCtrl ? std::next(it) : m_tls.erase(it);
  std::string why;
  std::unique_ptr<CTlsChannel> channel =
      CTlsChannel::Start(data, m_strConnectName, control.get(), &why);
  // The data must come from the server the login reached: its session resumed, or at least
  // its certificate. Anyone else who reached the data port first is turned away.
  if (channel && control && !channel->SessionReused() &&
      channel->Fingerprint() != control->Fingerprint()) {
    why = "Data Connection Certificate Is Not The Server's: SHA-256 " +
          SpacedFingerprint(channel->Fingerprint());
    channel.reset();
    plat::SetLastError(plat::WSAECONNABORTED);
  }
  if (!channel) {
    const int error = plat::LastError();
    TransferFailure("%s", why.c_str());
    plat::SetLastError(error != 0 ? error : plat::WSAECONNABORTED);
    return false;
  }
  m_tls[data] = std::move(channel);
  return true;
}
