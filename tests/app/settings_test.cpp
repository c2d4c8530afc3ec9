// Program and firewall settings against a registry in a temporary folder.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/registry.h"
#include "tests/platform/temp_dir.h"
#include "tests/support/full_fs.h"

namespace {

using plat::RegistryRoot;
using plat::RegValue;

// The registry and both settings records are shared by the whole process, so each test starts with
// the registry in its own temporary folder and with default records. Tests then store values, load
// or save, and compare.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::TheRegistry().SetFolder(dir_.path());
    ProgramSettings() = PROGRAM_SETTINGS{};
    FirewallSettings() = FIREWALL_SETTINGS{};
  }
  // Runs while dir_ still exists, so the shared registry is moved off the folder before the
  // TempDir is destroyed.
  void TearDown() override { plat::TheRegistry().SetFolder(""); }

  // Setup's part: the key, then its values in this order.
  void Put(RegistryRoot root, const char* key, const std::vector<RegValue>& values) {
    // The key has to come first, because values cannot be saved under a key that does not exist. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(plat::TheRegistry().CreateKey(root, key));
    ASSERT_TRUE(plat::TheRegistry().SetValues(root, key, values));
  }
  void PutUser(const std::vector<RegValue>& values) {
    Put(RegistryRoot::CurrentUser, kUserKey, values);
  }
  // Keeps the order of enumeration, so comparing the result with a vector checks the order of the
  // values as well as their content.
  std::vector<RegValue> UserValues() {
    std::vector<RegValue> values;
    plat::TheRegistry().EnumValues(RegistryRoot::CurrentUser, kUserKey, &values);
    return values;
  }

  ferrow_test::TempDir dir_;
};

TEST_F(SettingsTest, DefaultsWhenNothingIsStored) {
  LoadProgramSettings();
  const PROGRAM_SETTINGS& s = ProgramSettings();
  EXPECT_EQ(s.nViewStyle, VIEW_ICON);
  EXPECT_EQ(s.cTransferMode, TM_BINARY);
  EXPECT_EQ(s.nRecvBytes, 4096);
  EXPECT_EQ(s.nSendBytes, 512);
  EXPECT_EQ(s.nRetry, 3);
  EXPECT_EQ(s.nTimeLimit, 60);
  EXPECT_EQ(s.bPassive, 1);  // what every client does today: NAT lets no PORT through
  EXPECT_EQ(s.bUseList, 0);
  EXPECT_EQ(s.bKeepTimes, 1);
  // One sum covers four flags that should all be 0.
  EXPECT_EQ(s.bLog + s.bSound + s.bSaveOnDoubleClick + s.bViewOnDoubleClick, 0);
  for (const std::string* text :
       {&s.strProgramDir, &s.strProfileIndex, &s.strDefaultDir, &s.strTitle, &s.strTransMode,
        &s.strEmail, &s.strLogFile, &s.strReportHost, &s.strReportEmail})
    EXPECT_TRUE(text->empty()) << *text;
  // Loading created nothing.
  EXPECT_FALSE(plat::TheRegistry().KeyExists(RegistryRoot::CurrentUser, kUserKey));
}

TEST_F(SettingsTest, EveryKeyFeedsItsFields) {
  // The settings come from three keys: the program folder and the machine-wide values under
  // LocalMachine, the user's own preferences under CurrentUser.
  Put(RegistryRoot::LocalMachine, kAppPathsKey, {{"Path", "/opt/ferrow"}});
  Put(RegistryRoot::LocalMachine, kMachineKey,
      {{"INI File", "/opt/ferrow/Ferrow.ini"}, {"DEFDWNDIR", "/home/u/dl"}, {"FTPTitle", "FTP"}});
  PutUser({{"EMAIL", "a@b.example"},
           {"RECVBYTES", "8192"},
           {"Retry", "7"},
           {"SNDVBYTES", "1024"},
           {"CHKLOG", "1"},
           {"SOUND", "1"},
           {"SAVEDOWNLOAD", "1"},
           {"VIEWDOWNLOAD", "1"},
           {"LOGFILENAME", "/tmp/log"},
           {"TIMELIMIT", "15"},
           {"REPORTHOST", "127.0.0.1"},
           {"REPORTEMAIL", "rep@example"}});
  LoadProgramSettings();
  const PROGRAM_SETTINGS& s = ProgramSettings();
  EXPECT_EQ(s.strProgramDir, "/opt/ferrow/");  // file names are appended to it
  EXPECT_EQ(s.strProfileIndex, "/opt/ferrow/Ferrow.ini");
  EXPECT_EQ(s.strDefaultDir, "/home/u/dl");
  EXPECT_EQ(s.strTitle, "FTP");
  EXPECT_EQ(s.strEmail, "a@b.example");  // "REPORTEMAIL" is not "EMAIL"
  EXPECT_EQ(s.nRecvBytes, 8192);
  EXPECT_EQ(s.nRetry, 7);
  EXPECT_EQ(s.nSendBytes, 1024);
  // With each flag stored as "1", the sum reaches 4 only if all four names found their fields.
  EXPECT_EQ(s.bLog + s.bSound + s.bSaveOnDoubleClick + s.bViewOnDoubleClick, 4);
  EXPECT_EQ(s.strLogFile, "/tmp/log");
  EXPECT_EQ(s.nTimeLimit, 15);
  EXPECT_EQ(s.strReportHost, "127.0.0.1");
  EXPECT_EQ(s.strReportEmail, "rep@example");
}

TEST_F(SettingsTest, ValueNamesMatchAsSubstringsAndTheLastOneWins) {
  // "EMAIL2" contains "EMAIL" and comes later, so "second" replaces "first", while "my_email"
  // fails on case. Numbers are read up to the first character that does not fit: "12abc" gives 12
  // and "abc" gives 0. "-2" shows that loading does not limit the range.
  PutUser({{"EMAIL", "first"},
           {"EMAIL2", "second"},
           {"my_email", "lower case: no match"},
           {"RECVBYTES", "abc"},
           {"MySNDVBYTESx", "12abc"},
           {"Retry", "-2"}});
  LoadProgramSettings();
  EXPECT_EQ(ProgramSettings().strEmail, "second");
  EXPECT_EQ(ProgramSettings().nRecvBytes, 0);  // not a number
  EXPECT_EQ(ProgramSettings().nSendBytes, 12);
  EXPECT_EQ(ProgramSettings().nRetry, -2);
}

// Shared by the two suites below: the text stored in the registry and the constant it must turn
// into.
struct TextRule {
  const char* data;
  int expected;
};

void PrintTo(const TextRule& r, std::ostream* os) {
  *os << '"' << r.data << "\" -> " << r.expected;
}

// SettingsTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class DefViewRule : public SettingsTest, public ::testing::WithParamInterface<TextRule> {};

TEST_P(DefViewRule, Style) {
  PutUser({{"DEFVIEW", GetParam().data}});
  LoadProgramSettings();
  EXPECT_EQ(ProgramSettings().nViewStyle, GetParam().expected);
}

// The text is searched for words in a fixed order of precedence, LIST before SMALL before DETAIL.
// "DETAIL SMALL" therefore gives the small icons although DETAIL stands first, and a text with no
// known word falls back to large icons.
INSTANTIATE_TEST_SUITE_P(Texts, DefViewRule,
                         ::testing::Values(TextRule{"LARGE", VIEW_ICON},
                                           TextRule{"DETAIL", VIEW_REPORT},
                                           TextRule{"SMALL", VIEW_SMALLICON},
                                           TextRule{"LIST", VIEW_LIST},
                                           TextRule{"SMALLLIST", VIEW_LIST},  // "LIST" first
                                           TextRule{"DETAIL SMALL", VIEW_SMALLICON},
                                           TextRule{"detail", VIEW_ICON}, TextRule{"", VIEW_ICON}));

class TransModeRule : public SettingsTest, public ::testing::WithParamInterface<TextRule> {};

TEST_P(TransModeRule, Mode) {
  PutUser({{"TRANSMODE", GetParam().data}});
  LoadProgramSettings();
  EXPECT_EQ(ProgramSettings().cTransferMode, GetParam().expected);
  // The text is kept unchanged beside the mode derived from it, even when it names no mode.
  EXPECT_EQ(ProgramSettings().strTransMode, GetParam().data);
}

// Precedence does not follow the position in the text: "LA" gives ASCII because "A" is looked for
// before "L". Text without a known letter, such as "x", gives binary.
INSTANTIATE_TEST_SUITE_P(Texts, TransModeRule,
                         ::testing::Values(TextRule{"A", TM_ASCII}, TextRule{"I", TM_BINARY},
                                           TextRule{"L", TM_L8}, TextRule{"P", TM_PROMPT},
                                           TextRule{"F", TM_AUTO},
                                           TextRule{"PF", TM_AUTO},  // "F" before "P"
                                           TextRule{"LA", TM_ASCII}, TextRule{"", TM_BINARY},
                                           TextRule{"x", TM_BINARY}));

TEST_F(SettingsTest, SavePreferencesWritesItsValuesInOrderAndReadsBack) {
  // Creates the key that saving needs, and plants a value that SavePreferences must leave alone:
  // nRetry is set to 9 below, yet "4" stays stored and keeps its first place.
  PutUser({{"Retry", "4"}});
  PROGRAM_SETTINGS& s = ProgramSettings();
  s.strEmail = "me@example.org";
  s.bSaveOnDoubleClick = 1;
  s.bSound = 0;
  s.nViewStyle = VIEW_SMALLICON;
  s.bLog = 5;  // any set flag is stored as "1"
  s.bViewOnDoubleClick = 1;
  s.strLogFile = "C:\\ferrow.log";
  s.nRecvBytes = 2048;
  s.nSendBytes = 256;
  s.strTransMode = "L";
  s.nRetry = 9;
  s.bPassive = 0;
  s.bUseList = 1;
  s.bKeepTimes = 0;
  s.nConnections = 4;
  SavePreferences();
  // New values follow the existing one in the order they are written. KEEPALIVE is not set in this
  // test, so its "60" is the record's default.
  EXPECT_EQ(UserValues(), (std::vector<RegValue>{{"Retry", "4"},
                                                 {"EMAIL", "me@example.org"},
                                                 {"SAVEDOWNLOAD", "1"},
                                                 {"SOUND", "0"},
                                                 {"DEFVIEW", "SMALL"},
                                                 {"CHKLOG", "1"},
                                                 {"VIEWDOWNLOAD", "1"},
                                                 {"LOGFILENAME", "C:\\ferrow.log"},
                                                 {"RECVBYTES", "2048"},
                                                 {"SNDVBYTES", "256"},
                                                 {"TRANSMODE", "L"},
                                                 {"PASSIVE", "0"},
                                                 {"USELIST", "1"},
                                                 {"KEEPTIMES", "0"},
                                                 {"KEEPALIVE", "60"},
                                                 {"CONNECTIONS", "4"}}));

  // s refers to the shared record, so this wipes the values set above and everything checked below
  // must come from the registry.
  s = PROGRAM_SETTINGS{};
  LoadProgramSettings();
  EXPECT_EQ(s.bPassive, 0);
  EXPECT_EQ(s.bUseList, 1);
  EXPECT_EQ(s.bKeepTimes, 0);
  EXPECT_EQ(s.nConnections, 4);
  EXPECT_EQ(s.strEmail, "me@example.org");
  EXPECT_EQ(s.nViewStyle, VIEW_SMALLICON);
  // Never assigned in this test: loading derives it from the stored "L".
  EXPECT_EQ(s.cTransferMode, TM_L8);
  EXPECT_EQ(s.bLog, 1);
  EXPECT_EQ(s.nRecvBytes, 2048);
  EXPECT_EQ(s.nRetry, 4);  // never written
}

// No PutUser call here, so the user key is missing. Both saves must fail with the full key name
// and must not create the key themselves.
TEST_F(SettingsTest, SavingWithoutTheKeyStoresNothingAndSaysSo) {
  ProgramSettings().strEmail = "me@example.org";
  std::string why;
  EXPECT_FALSE(SavePreferences(&why));
  EXPECT_EQ(why, "the key HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow does not exist");
  FirewallSettings().strGateHost = "gw";
  // Cleared so that the second check cannot pass on the text left by the first.
  why.clear();
  EXPECT_FALSE(SaveFirewallSettings(true, &why));
  EXPECT_EQ(why, "the key HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow does not exist");
  EXPECT_FALSE(plat::TheRegistry().KeyExists(RegistryRoot::CurrentUser, kUserKey));
}

// A save that reaches no disk says why and leaves the stored values as they were; once there
// is room again the same save goes through.
TEST_F(SettingsTest, SavesOnAFullDiskFailWithTheCause) {
  // The test needs a small file system it can fill, and is skipped with a reason where none can be
  // set up.
  testsupport::FullFileSystem disk;
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  plat::TheRegistry().SetFolder(disk.path());
  PutUser({{"EMAIL", "old@example.org"}, {"GateHost", "old.example"}});
  // Filled only after the old values are stored, so the saves below have something to lose.
  ASSERT_TRUE(disk.Fill());
  ProgramSettings().strEmail = "new@example.org";
  FirewallSettings().strGateHost = "new.example";
  std::string why;
  EXPECT_FALSE(SavePreferences(&why));
  EXPECT_EQ(why, "No space left on device");
  why.clear();
  EXPECT_FALSE(SaveFirewallSettings(false, &why));
  EXPECT_EQ(why, "No space left on device");
  std::string stored;
  // Reads the stored values rather than the records in memory, which already hold the new text.
  ASSERT_TRUE(ReadRegString(kUserKey, "EMAIL", stored));
  EXPECT_EQ(stored, "old@example.org");
  ASSERT_TRUE(ReadRegString(kUserKey, "GateHost", stored));
  EXPECT_EQ(stored, "old.example");

  // Nothing is reset before the retry: the records still hold the new values, so a failed save can
  // be repeated as it is.
  disk.Free();
  EXPECT_TRUE(SavePreferences(&why)) << why;
  EXPECT_TRUE(SaveFirewallSettings(false, &why)) << why;
  ASSERT_TRUE(ReadRegString(kUserKey, "EMAIL", stored));
  EXPECT_EQ(stored, "new@example.org");
  ASSERT_TRUE(ReadRegString(kUserKey, "GateHost", stored));
  EXPECT_EQ(stored, "new.example");
}

// stored is the text expected in the registry and loaded the password expected after reading it
// back. name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct GatewayCase {
  const char* name;
  const char* user;
  const char* password;
  bool savePassword;
  const char* stored;
  const char* loaded;
};

void PrintTo(const GatewayCase& c, std::ostream* os) {
  *os << c.name;
}

class FirewallRoundTrip : public SettingsTest, public ::testing::WithParamInterface<GatewayCase> {};

TEST_P(FirewallRoundTrip, StoredAndLoaded) {
  // Creates the key without values, so the list compared below is exactly what the save wrote.
  PutUser({});
  FIREWALL_SETTINGS& f = FirewallSettings();
  f = {"gw.example", GetParam().user, GetParam().password, "2121", 1024, ""};
  SaveFirewallSettings(GetParam().savePassword);
  EXPECT_EQ(UserValues(), (std::vector<RegValue>{{"GateUserID", GetParam().user},
                                                 {"GatePassWord", GetParam().stored},
                                                 {"GateHost", "gw.example"},
                                                 {"GatePort", "2121"},
                                                 {"GateType", "1024"}}));
  // Clears the shared record through the reference, so the load cannot pass on values left in
  // memory.
  f = FIREWALL_SETTINGS{};
  LoadFirewallSettings();
  EXPECT_EQ(f.strGateUser, GetParam().user);
  EXPECT_EQ(f.strGatePassword, GetParam().loaded);
  EXPECT_EQ(f.strGateHost, "gw.example");
  EXPECT_EQ(f.strGatePort, "2121");
  EXPECT_EQ(f.nGateType, 1024);
}

// Encoding adds each byte's index: "abc" is 61, 62+1, 63+2 in hex, hence "616365". The anonymous
// user's password is stored as typed. When it is not to be saved, the value is still written, but
// empty, which also replaces an older password.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirewallRoundTrip,
    ::testing::Values(GatewayCase{"Encoded", "bob", "abc", true, "616365", "abc"},
                      GatewayCase{"Anonymous", "anonymous", "me@x", true, "me@x", "me@x"},
                      GatewayCase{"NotSaved", "bob", "abc", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, GatewayPasswordIsDecodedWithTheUserOfTheSameLoad) {
  // The password stands before the user id in this key.
  PutUser({{"GatePassWord", EncodePassword("bob", "secret")}, {"GateUserID", "bob"}});
  // Decoding with this stale user would return the stored "736665756979" unchanged, because
  // anonymous passwords are not encoded. The load must therefore settle the user id before it
  // decodes, whatever the order of the values.
  FirewallSettings().strGateUser = "anonymous";  // left from an earlier load
  LoadFirewallSettings();
  EXPECT_EQ(FirewallSettings().strGatePassword, "secret");
}

// Only the registry gives a gateway password: one typed at the prompt (or left from an earlier
// load) is gone after the next load, whether the key holds an empty value or none.
TEST_F(SettingsTest, LoadingKeepsNoGatewayPasswordTheRegistryDoesNotHold) {
  for (bool emptyValue : {false, true}) {
    FirewallSettings() = FIREWALL_SETTINGS{};
    // Without this the key written in the first round would still be there in the second.
    plat::TheRegistry().DeleteKey(RegistryRoot::CurrentUser, kUserKey);
    if (emptyValue)
      PutUser({{"GateUserID", "bob"}, {"GatePassWord", ""}});
    else
      PutUser({{"GateUserID", "bob"}});
    // Both fields are filled after the reset, so only the load itself can have emptied them.
    FirewallSettings().strGatePassword = "old";
    FirewallSettings().strTypedGatePassword = "typed";
    LoadFirewallSettings();
    EXPECT_EQ(FirewallSettings().strGatePassword, "") << emptyValue;
    EXPECT_EQ(FirewallSettings().strTypedGatePassword, "") << emptyValue;
    EXPECT_EQ(FirewallSettings().strGateUser, "bob");
  }
}

struct PasswordCase {
  std::string user;
  std::string password;
  std::string stored;
};

void PrintTo(const PasswordCase& c, std::ostream* os) {
  *os << c.user << ": " << c.stored;
}

class PasswordForm : public ::testing::TestWithParam<PasswordCase> {};

// Checks each direction against the fixed stored text, so matching mistakes in encoder and decoder
// cannot cancel out.
TEST_P(PasswordForm, EncodesAndDecodes) {
  const auto& p = GetParam();
  EXPECT_EQ(EncodePassword(p.user, p.password), p.stored);
  EXPECT_EQ(DecodePassword(p.user, p.stored), p.password);
}

// "zzzz" shows the index at work: equal letters become 7A, 7B, 7C, 7D. The last case carries a
// byte from 7F to 80, past the range of a signed char, and shows that an empty user name still
// counts as a real user.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordForm,
    ::testing::Values(PasswordCase{"bob", "abc", "616365"}, PasswordCase{"bob", "", ""},
                      PasswordCase{"Anonymous", "abc", "616365"},  // only exactly "anonymous"
                      PasswordCase{"anonymous", "abc", "abc"},
                      PasswordCase{"bob", "zzzz", "7A7B7C7D"},
                      PasswordCase{"", "\x7f\x7f", "7F80"}));

TEST(PasswordForm, AnyLengthAndAnyByteRoundTrips) {
  std::string all;
  // Three rounds give 768 bytes, so the index added to each byte passes 255 and has to wrap. The
  // text includes NUL bytes, which must not end it early.
  for (int round = 0; round < 3; ++round)
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  std::string stored = EncodePassword("bob", all);
  EXPECT_EQ(stored.size(), all.size() * 2);
  EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(DecodePassword("bob", stored), all);
}

TEST(PasswordForm, TextThatWasNeverEncodedComesBackAsItIs) {
  // Each text fails as a list of digit pairs: "616" has an odd length, and "6G" holds a character
  // that is no hex digit. The whole text is then returned, not just the part that could be
  // decoded.
  for (const char* text : {"616", "6G", "plain password", "\xff\xfe", "61 63"})
    EXPECT_EQ(DecodePassword("bob", text), text);
}

// Stored texts decoded by hand: pair p is the value of its two digits minus p, modulo 256.
TEST(PasswordForm, PairsOfDigitsAreDecodedLessTheirIndex) {
  // The plain side is a std::string because one result contains a NUL byte, which needs an
  // explicit length.
  const std::pair<const char*, std::string> cases[] = {
      {"616365", "abc"},                   // 0x61-0, 0x63-1, 0x65-2
      {"616263", "aaa"},                   // 0x61-0, 0x62-1, 0x63-2
      {"0000", std::string("\0\xff", 2)},  // 0x00-1 wraps round to 0xFF
      {"30313233", "0000"},                // digits only
      {"6a", "j"},                         // lower-case digits read as upper-case ones
      {"6A", "j"},
  };
  for (const auto& [stored, plain] : cases)
    EXPECT_EQ(DecodePassword("bob", stored), plain) << stored;
}

TEST_F(SettingsTest, ReadRegStringLeavesTheTextAloneWhenMissing) {
  Put(RegistryRoot::CurrentUser, kOemKey, {{"FTPTitle", "Backup Store"}});
  std::string title = "keep";
  // Three ways to miss: no such value, the wrong root and no such key. The text stays "keep"
  // throughout, so a caller can preset a default. The last read names no root and finds the value
  // under CurrentUser.
  EXPECT_FALSE(ReadRegString(kOemKey, "FTPAddr", title));
  EXPECT_FALSE(ReadRegString(kOemKey, "FTPTitle", title, RegRoot::LocalMachine));
  EXPECT_FALSE(ReadRegString("Software\\Nowhere", "FTPTitle", title));
  EXPECT_EQ(title, "keep");
  EXPECT_TRUE(ReadRegString(kOemKey, "FTPTitle", title));
  EXPECT_EQ(title, "Backup Store");
}

}  // namespace

// What a transfer makes of "CONNECTIONS": missing is the default, and out of range is cut to 1
// or 10.
TEST_F(SettingsTest, ConnectionsStayBetweenOneAndTen) {
  // The missing value has to come first, since each later round leaves CONNECTIONS in the key. "x"
  // reads as 0 and is raised to 1, unlike a missing value, which gives the default 2.
  const std::pair<const char*, int> cases[] = {{nullptr, 2}, {"1", 1},  {"4", 4},   {"10", 10},
                                               {"0", 1},     {"-3", 1}, {"11", 10}, {"x", 1}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text ? text : "(none)");
    if (text) PutUser({{"CONNECTIONS", text}});
    // Restores the default, so the round without a stored value does not depend on what the record
    // held before.
    ProgramSettings() = PROGRAM_SETTINGS{};
    LoadProgramSettings();
    EXPECT_EQ(TransferConnections(ProgramSettings()), expected);
  }
}
