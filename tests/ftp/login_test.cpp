// Login transcripts: the exact commands of a direct login and of every gateway type, the
// replies that end each sequence early, and the password prompts.
#include <optional>

#include "tests/ftp/engine_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

using enginetest::EngineTest;
using testsupport::Reply;
using testsupport::ScriptedFtpServer;

// Runs Login against a scripted server and compares the whole conversation with a table row. A
// LoginCase carries the gateway settings, the replies that differ from the defaults (as Answer
// pairs) and the queued dialog answers. One parameterised test installs these before it calls
// Login, because they are used up during that call, then checks the return value, the sent lines,
// the status texts and the prompt counts. Two separate tests cover state that outlives a login:
// the connected flag and a gateway password the user typed.
struct Answer {
  std::string line;  // the exact line
  std::string reply;
};

// The rows below are filled by position, so a field inserted or moved here shifts the values of
// every row. The two prompt counts stay at the end because their defaults let a row leave them
// out.
struct LoginCase {
  // Becomes the suffix of the test's name, so googletest needs it unique in the table and made of
  // letters, digits and underscores only.
  const char* name;
  int firewall;
  int gateType;
  std::string gatePassword;
  std::string password;
  std::vector<Answer> answers;  // replies other than the defaults (USER 331, PASS 230)
  // A string is what the user types and nullopt is a cancelled dialog. With an empty password,
  // {nullopt} leaves "USER user" as the only line sent and makes Login return -1.
  std::vector<std::optional<std::string>> prompts;      // answers of dialog 265
  std::vector<std::optional<std::string>> gatePrompts;  // answers of dialog 266
  // The complete transcript in order. A row that ends early lists nothing after the refused
  // command, which proves that Login stopped there.
  std::vector<std::string> sent;
  // 2 or 5 is the first digit of the reply to the last login command, as in 530 to PASS giving 5.
  // -1 means that a gateway step was refused or a prompt was cancelled.
  int result;
  // Compared exactly, so the trailing space in texts such as "Connection Failed ftp.example "
  // counts.
  std::string status;  // last text of pane 0
  // The default of 0 is a check too: a row that leaves it out asserts that no dialog was shown.
  int passwordPrompts = 0;
  int gatePasswordPrompts = 0;
};

class LoginTest : public EngineTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTest, SendsTheSequence) {
  const LoginCase& c = GetParam();
  ScriptedFtpServer server;
  for (const Answer& a : c.answers) server.expectLine(a.line, Reply::line(a.reply));
  server.setDefault("site", Reply::line("200 Connected"));
  server.setDefault("OPEN", Reply::line("220 Connected"));
  // A reference to the live settings, filled in for direct logins as well. "Direct" has gate type
  // 1023 but the firewall flag off, and "FirewallWithoutGateType" has the flag on but type 0; both
  // must send the plain sequence, so the gateway is used only when both are set.
  FIREWALL_SETTINGS& gate = FirewallSettings();
  gate.strGateHost = "gate.example";
  gate.strGateUser = "guser";
  gate.strGatePassword = c.gatePassword;
  gate.nGateType = c.gateType;
  for (const auto& p : c.prompts) host_.passwords.push_back(p);
  for (const auto& p : c.gatePrompts) host_.firewallPasswords.push_back(p);
  // The socket goes to the scripted server's port, so the gateway and host names here serve only
  // as text in commands and status messages.
  SOCKET s = Open(server.port());
  ftp().m_bFirewall = c.firewall;
  ftp().m_strHost = "ftp.example";
  ftp().m_bConnected = 1;

  EXPECT_EQ(ftp().Login(s, "user", c.password), c.result);
  // Comparing the full list catches an extra, missing or reordered command, not only a wrong one.
  EXPECT_EQ(server.lines(), c.sent);
  EXPECT_EQ(host_.LastStatus(0), c.status);
  // Holds for the gateway rows too, although the gateway's own user is sent first. When the
  // password prompt is cancelled, this first text is also the last one.
  EXPECT_EQ(host_.status[0].front(), "Logging in user ");
  EXPECT_EQ(host_.passwordPrompts, c.passwordPrompts);
  // An empty gateway password opens the dialog for gate type 1023 but not for 1024, which sends
  // "PASS " with nothing after it and expects a count of 0.
  EXPECT_EQ(host_.firewallPasswordPrompts, c.gatePasswordPrompts);
}

// Shared by the rows whose conversation is the plain one, including "WrongPassword", where both
// lines go out before the 530 arrives.
const std::vector<std::string> kDirect = {"USER user", "PASS secret"};

// The gate types differ in what precedes the real USER and PASS: 1023 logs in to the gateway and
// sends "site" with the host, 1024 logs in and sends USER user@host, 1025 sends that line without
// a gateway login, and 1026 sends OPEN with the host. A 530 to the host step ends the sequence,
// while a 550 to OPEN lets it go on.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LoginTest,
    ::testing::Values(
        LoginCase{"Direct", 0, 1023, "gpw", "secret", {}, {}, {}, kDirect, 2, "Login Complete.."},
        LoginCase{"FirewallWithoutGateType",
                  1,
                  0,
                  "gpw",
                  "secret",
                  {},
                  {},
                  {},
                  kDirect,
                  2,
                  "Login Complete.."},
        LoginCase{"SiteHostname",
                  1,
                  1023,
                  "gpw",
                  "secret",
                  {},
                  {},
                  {},
                  {"USER guser", "PASS gpw", "site ftp.example", "USER user", "PASS secret"},
                  2,
                  "Login Complete.."},
        LoginCase{"SiteRefused",
                  1,
                  1023,
                  "gpw",
                  "secret",
                  {{"site ftp.example", "530 No such host"}},
                  {},
                  {},
                  {"USER guser", "PASS gpw", "site ftp.example"},
                  -1,
                  "Connection Failed ftp.example "},
        LoginCase{"SiteGatewayPasswordPrompted",
                  1,
                  1023,
                  "",
                  "secret",
                  {},
                  {},
                  {std::string("typed")},
                  {"USER guser", "PASS typed", "site ftp.example", "USER user", "PASS secret"},
                  2,
                  "Login Complete..",
                  0,
                  1},
        LoginCase{"SiteGatewayPromptCancelled",
                  1,
                  1023,
                  "",
                  "secret",
                  {},
                  {},
                  {std::nullopt},
                  {"USER guser"},
                  -1,
                  "Login Failed on Gateway gate.example ",
                  0,
                  1},
        LoginCase{"SiteGatewayRefused",
                  1,
                  1023,
                  "gpw",
                  "secret",
                  {{"PASS gpw", "530 Wrong"}},
                  {},
                  {},
                  {"USER guser", "PASS gpw"},
                  -1,
                  "Login Failed on Gateway gate.example "},
        LoginCase{"UserAfterLogin",
                  1,
                  1024,
                  "gpw",
                  "secret",
                  {},
                  {},
                  {},
                  {"USER guser", "PASS gpw", "USER user@ftp.example", "USER user", "PASS secret"},
                  2,
                  "Login Complete.."},
        LoginCase{"UserAfterLoginEmptyGatewayPassword",
                  1,
                  1024,
                  "",
                  "secret",
                  {},
                  {},
                  {},
                  {"USER guser", "PASS ", "USER user@ftp.example", "USER user", "PASS secret"},
                  2,
                  "Login Complete.."},
        LoginCase{"UserAfterLoginGatewayNeedsNoPassword",
                  1,
                  1024,
                  "gpw",
                  "secret",
                  {{"USER guser", "230 Welcome"}},
                  {},
                  {},
                  {"USER guser", "USER user@ftp.example", "USER user", "PASS secret"},
                  2,
                  "Login Complete.."},
        LoginCase{"UserAfterLoginHostRefused",
                  1,
                  1024,
                  "gpw",
                  "secret",
                  {{"USER user@ftp.example", "530 Unknown host"}},
                  {},
                  {},
                  {"USER guser", "PASS gpw", "USER user@ftp.example"},
                  -1,
                  "Connection Failed ftp.example "},
        LoginCase{"UserWithNoLogin",
                  1,
                  1025,
                  "gpw",
                  "secret",
                  {},
                  {},
                  {},
                  {"USER user@ftp.example", "USER user", "PASS secret"},
                  2,
                  "Login Complete.."},
        LoginCase{"UserWithNoLoginRefused",
                  1,
                  1025,
                  "gpw",
                  "secret",
                  {{"USER user@ftp.example", "530 No"}},
                  {},
                  {},
                  {"USER user@ftp.example"},
                  -1,
                  "Connection Failed ftp.example "},
        LoginCase{"ProxyOpen",
                  1,
                  1026,
                  "gpw",
                  "secret",
                  {},
                  {},
                  {},
                  {"OPEN ftp.example", "USER user", "PASS secret"},
                  2,
                  "Login Complete.."},
        LoginCase{"ProxyOpen550GoesOn",
                  1,
                  1026,
                  "gpw",
                  "secret",
                  {{"OPEN ftp.example", "550 Odd"}},
                  {},
                  {},
                  {"OPEN ftp.example", "USER user", "PASS secret"},
                  2,
                  "Login Complete.."},
        LoginCase{"ProxyOpenRefused",
                  1,
                  1026,
                  "gpw",
                  "secret",
                  {{"OPEN ftp.example", "530 No"}},
                  {},
                  {},
                  {"OPEN ftp.example"},
                  -1,
                  "Connection Failed ftp.example "},
        LoginCase{"UserAnswered230",
                  0,
                  0,
                  "",
                  "secret",
                  {{"USER user", "230 Already in"}},
                  {},
                  {},
                  {"USER user"},
                  2,
                  "Login Failed user "},
        LoginCase{"WrongPassword",
                  0,
                  0,
                  "",
                  "secret",
                  {{"PASS secret", "530 Login incorrect"}},
                  {},
                  {},
                  kDirect,
                  5,
                  "Login Failed invalid password.."},
        LoginCase{"EmptyPasswordPrompted",
                  0,
                  0,
                  "",
                  "",
                  {},
                  {std::string("typed")},
                  {},
                  {"USER user", "PASS typed"},
                  2,
                  "Login Complete..",
                  1},
        LoginCase{"EmptyPasswordCancelled",
                  0,
                  0,
                  "",
                  "",
                  {},
                  {std::nullopt},
                  {},
                  {"USER user"},
                  -1,
                  "Logging in user ",
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// Gate type 1025 has no gateway login, so the host step is the first command and a single scripted
// refusal is enough to fail it.
TEST_F(EngineTest, FailedGatewayHostStepClearsConnected) {
  ScriptedFtpServer server;
  server.expectLine("USER user@ftp.example", Reply::line("530 No"));
  FirewallSettings().nGateType = 1025;
  SOCKET s = Open(server.port());
  ftp().m_bFirewall = 1;
  ftp().m_strHost = "ftp.example";
  // Set beforehand so that the 0 checked at the end can only come from the failed login.
  ftp().m_bConnected = 1;
  EXPECT_EQ(ftp().Login(s, "user", "pw"), -1);
  EXPECT_EQ(ftp().m_bConnected, 0);
}

// The typed password has to last across logins without entering the stored settings, and has to be
// dropped when those settings are loaded again.
TEST_F(EngineTest, TypedGatewayPasswordServesTheSequenceOnly) {
  ScriptedFtpServer server;
  server.setDefault("site", Reply::line("200 Connected"));
  // This type asks when the gateway password is empty; with 1024 no dialog would open and the test
  // would prove nothing.
  FirewallSettings().nGateType = 1023;
  // Only one answer is queued for the two logins that follow, as the second must reuse the first
  // one's password.
  host_.firewallPasswords.push_back(std::string("typed"));
  SOCKET s = Open(server.port());
  ftp().m_bFirewall = 1;
  ftp().m_strHost = "ftp.example";
  EXPECT_EQ(ftp().Login(s, "user", "pw"), 2);
  EXPECT_EQ(ftp().Login(s, "user", "pw"), 2);  // a second login does not ask again
  EXPECT_EQ(host_.firewallPasswordPrompts, 1);
  EXPECT_EQ(FirewallSettings().strGatePassword, "") << "never a setting the page could save";
  // Checks the registry as well as the settings in memory, since the password could have been
  // written there directly.
  std::string stored;
  EXPECT_FALSE(plat::TheRegistry().GetValue(plat::RegistryRoot::CurrentUser, kUserKey,
                                            "GatePassWord", &stored));
  // Loading the settings discards the typed password, so the next login has to ask again and needs
  // a fresh answer in the queue.
  LoadFirewallSettings();  // as the next connection sequence starts
  host_.firewallPasswords.push_back(std::string("again"));
  EXPECT_EQ(ftp().Login(s, "user", "pw"), 2);
  // The count is cumulative: one prompt before the reload and one after it.
  EXPECT_EQ(host_.firewallPasswordPrompts, 2);
}

}  // namespace
