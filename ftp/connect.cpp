// The connection sequence: find and connect (with retries), greeting, login (with retries),
// PWD, and the server type from SYST; an unknown type may be reported to a report server.
#include <sys/socket.h>

#include <ctime>
#include <fstream>

#include "app/settings.h"
#include "ftp/ftp_session.h"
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
  if (!m_szReply.empty()) return m_szReply;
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
  const PROGRAM_SETTINGS& settings = Settings();
  const int retries = settings.nRetry;
  plat::SetTimeLimit(settings.nTimeLimit);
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
  m_strLoginTarget = host;
  DeleteListingCache(m_strCacheDir);  // left by an earlier run that ended without Quit
  Host().ConnectingShow(true);
  m_bConnecting = true;
  StatusText(0, "Finding %s", "");

  std::string target = host;
  if (m_bFirewall) {
    if (m_nExtraSession == 0) LoadFirewallSettings();
    target = FirewallSettings().strGateHost;
  }
  StatusText(0, "Finding %s", target.c_str());
  Host().ConnectingCaption("Searching for FTP Server " + host);
  m_strHost = host;
  Host().SetBusyCursor(true);

  // A failed sequence is never connected: the control connection goes with it.
  auto fail = [&](const std::string& why) {
    m_szLastError = why;
    m_bConnected = 0;
    if (m_sockCtrl != plat::INVALID_SOCKET) {
      plat::Shutdown(m_sockCtrl, SHUT_RDWR);
      plat::CloseSocket(m_sockCtrl);
      m_sockCtrl = plat::INVALID_SOCKET;
    }
    m_bConnecting = false;
    Host().SetBusyCursor(false);
    Host().ConnectingShow(false);
    return -1;
  };
  // The user ended it (Cancel in the Connecting window or in a password prompt): no message.
  auto ended = [&] { return fail(std::string()); };

  SOCKET sock;
  int attempts = 0;
  while ((sock = Connect(target, "ftp", "tcp")) == plat::INVALID_SOCKET) {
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

  const int greeting = ReadGreeting(sock);
  if (ConnectCancelled()) return ended();
  if (greeting != 2) return fail(FailureText());

  // The urgent byte of the abort sequence must arrive inline.
  if (plat::SetSockOptInt(sock, SOL_SOCKET, SO_OOBINLINE, 1) == plat::SOCKET_ERROR)
    return fail(FailureText());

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
  return 0;
}

// FEAT, and the options it makes possible: names in UTF-8, and the MLSD facts the list shows.
void CFtpSession::LearnFeatures(SOCKET sock) {
  std::vector<std::string> lines;
  m_pReplyLines = &lines;
  const int r = Command(sock, "FEAT");
  m_pReplyLines = nullptr;
  // 500 or 502 (or anything but 211): a server from before FEAT offers nothing it names.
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
  {
    std::ofstream out(report, std::ios::binary | std::ios::app);
    out << syst << '\n';
  }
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
