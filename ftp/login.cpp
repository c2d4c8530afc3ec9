// Login: the ordinary USER/PASS exchange, after the commands a firewall gateway needs first.
#include "app/settings.h"
#include "ftp/ftp_session.h"

namespace {

constexpr int kGateSiteHostname = 1023;
constexpr int kGateUserAfterLogin = 1024;
constexpr int kGateUserNoLogin = 1025;
constexpr int kGateProxyOpen = 1026;

}  // namespace

int CFtpSession::Login(SOCKET sock, std::string user, std::string password) {
  StatusText(0, "Logging in %s ", user.c_str());
  FIREWALL_SETTINGS& gate = Firewall();
  const char* host = m_strHost.c_str();
  const int type = m_bFirewall ? gate.nGateType : 0;

  if (type == kGateSiteHostname) {
    int r = Command(sock, "USER %s", gate.strGateUser.c_str());
    if (r == 3) {
      if (gate.strGatePassword.empty() && gate.strTypedGatePassword.empty()) {
        std::optional<std::string> typed = Host().AskFirewallPassword();
        if (!typed) {
          m_bPromptCancelled = true;
          StatusText(0, "Login Failed on Gateway %s ", gate.strGateHost.c_str());
          return -1;
        }
        // Apart from the saved one: the retries reuse it, nothing saves or shows it.
        gate.strTypedGatePassword = *typed;
      }
      const std::string& pass =
          gate.strGatePassword.empty() ? gate.strTypedGatePassword : gate.strGatePassword;
      r = Command(sock, "PASS %s", pass.c_str());
    }
    if (r != 2) {
      StatusText(0, "Login Failed on Gateway %s ", gate.strGateHost.c_str());
      return -1;
    }
    int code = CommandCode(sock, "site %s", host);
    if (code >= 500 && code <= 599) {
      StatusText(0, "Connection Failed %s ", host);
      return -1;
    }
  } else if (type == kGateUserAfterLogin || type == kGateUserNoLogin || type == kGateProxyOpen) {
    if (type == kGateUserAfterLogin) {
      int r = Command(sock, "USER %s", gate.strGateUser.c_str());
      if (r == 3) r = Command(sock, "PASS %s", gate.strGatePassword.c_str());
      if (r != 2) {
        StatusText(0, "Login Failed on Gateway %s ", gate.strGateHost.c_str());
        return -1;
      }
    }
    int r = type == kGateProxyOpen ? Command(sock, "OPEN %s", host)
                                   : Command(sock, "USER %s@%s", user.c_str(), host);
    if (r == 5) {
      StatusText(0, "Connection Failed %s ", host);
      m_bConnected = 0;
      return -1;
    }
  }

  int r = Command(sock, "USER %s", user.c_str());
  if (r == 2) {  // no password wanted
    m_strLoginUser = user;
    m_strLoginPassword = password;
  }
  if (r != 3) {
    StatusText(0, "Login Failed %s ", user.c_str());
    return r;
  }
  if (password.empty()) {
    std::optional<std::string> typed = Host().AskPassword();
    if (!typed) {
      m_bPromptCancelled = true;  // the user ends the connection sequence, not this try
      return -1;
    }
    password = *typed;
  }
  r = Command(sock, "PASS %s", password.c_str());
  StatusText(0, r == 2 ? "Login Complete.." : "Login Failed invalid password..");
  // Also one typed at the prompt: a reconnect after a lost connection (and an extra session of
  // a parallel transfer) asks nobody.
  if (r == 2) m_strLoginPassword = password;
  return r;
}
