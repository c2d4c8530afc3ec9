// The Preferences sheet and its firewall page: texts, ids and how each page is filled from the
// settings; clicks that change the settings at once; "Save" writing the registry; Cancel.
#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "dialogs/firewall_page.h"
#include "dialogs/preferences.h"
#include "dialogs/preferences_pages.h"
#include "ftp/ftp_session.h"
#include "tests/support/full_fs.h"
#include "tests/support/scripted_host.h"
#include "tests/support/scripted_server.h"
#include "tests/ui/sheets_env.h"
#include "tests/ui/ui_test_util.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

using sheetstest::Text;
using uitest::Control;
using uitest::RunModal;

namespace {

// Checks the Preferences sheet in three places: what the controls show, what the settings in
// memory hold and what the user's registry key stores. A test first puts its values into the
// settings or the registry and then builds a page or the whole sheet, because the pages are filled
// as they are built, except the firewall page, which loads at its first show. A sheet runs
// modally, so the clicks are handed over as a callback that has to end by closing it. Controls are
// found by numeric id, and the parameterized suites derive from this fixture to share its set-up.
class PrefsTest : public ::testing::Test, public sheetstest::SheetEnv {
 protected:
  void SetUp() override {
    SetUpEnv();
    // A click on radio 1148 turns this mode to "F", and Cancel does not undo that. Setting "D"
    // both before and after each test keeps one test's click out of the next one.
    LinkMode() = "D";
  }
  void TearDown() override {
    LinkMode() = "D";
    TearDownEnv();
  }
};

// The one checked radio among ids, or 0.
int CheckedRadio(const QWidget& w, std::initializer_list<int> ids) {
  int checked = 0;
  for (int id : ids) {
    auto* radio = Control<QRadioButton>(&w, id);
    // A missing control gives a negative id, so a failed comparison names the radio that was not
    // found instead of crashing on a null pointer.
    if (!radio) return -id;
    // A second checked radio turns the result into -1, and a third leaves it there. With ids
    // {1148, 1149}, only 1149 checked gives 1149, and both checked give -1.
    if (radio->isChecked()) checked = checked ? -1 : id;
  }
  return checked;
}

TEST_F(PrefsTest, SheetHasItsCaptionSaveButtonAndFourTabs) {
  CPRGPG sheet;
  EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Program Options"));
  EXPECT_EQ(sheet.OkButton()->text(), QStringLiteral("Save"));
  QStringList tabs;
  // The order matters beyond the captions: other tests open pages by index, with 0 for the program
  // page, 1 for transfer, 2 for display and 3 for the firewall.
  for (int i = 0; i < sheet.Tabs()->count(); ++i) tabs << sheet.Tabs()->tabText(i);
  EXPECT_EQ(tabs, (QStringList{QStringLiteral("Program Option"), QStringLiteral("Tranfer Options"),
                               QStringLiteral("Display Options"), QStringLiteral("Firewall")}));
}

TEST_F(PrefsTest, PagesAreFilledFromTheSettings) {
  PROGRAM_SETTINGS& s = ProgramSettings();
  s.nRecvBytes = 2048;
  s.nSendBytes = 700;
  s.nRetry = 5;
  s.strDefaultDir = "/dl";
  s.strLogFile = "/tmp/x.log";
  s.bLog = 1;
  s.bViewOnDoubleClick = 1;
  s.bSound = 1;
  s.nViewStyle = VIEW_SMALLICON;
  // The sheet has to be built after the assignments above, since its controls take their contents
  // from the settings at construction and nothing here refreshes them later.
  CPRGPG sheet;
  // Ids repeat between pages: 1063 is the e-mail here and the gateway host on the firewall page,
  // and 1014 is a different box on the transfer, display and firewall pages. The search for such
  // an id therefore starts at a page and not at the sheet.
  EXPECT_EQ(Text(Control<QLineEdit>(sheet.ProgramPage(), 1063)), "me@example.org");
  EXPECT_EQ(Text(Control<QLineEdit>(&sheet, 1080)), "2048");
  EXPECT_EQ(Text(Control<QLineEdit>(sheet.ProgramPage(), 1003)), "700");
  EXPECT_EQ(Text(Control<QLineEdit>(sheet.ProgramPage(), 1083)), "");
  EXPECT_EQ(Text(Control<QLineEdit>(&sheet, 1176)), "5");
  QWidget* transfer = sheet.TransferPage();
  EXPECT_EQ(Text(Control<QLineEdit>(transfer, 1081)), "/dl");
  EXPECT_EQ(Text(Control<QLineEdit>(transfer, 1082)), "/tmp/x.log");
  EXPECT_TRUE(Control<QCheckBox>(transfer, 1014)->isChecked());
  EXPECT_FALSE(Control<QCheckBox>(transfer, 1015)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(transfer, 1121)->isChecked());
  // The fixture's link mode "D" selects 1149; its partner 1148 stands for "F".
  EXPECT_EQ(CheckedRadio(*transfer, {1148, 1149}), 1149) << "links start as folders";
  EXPECT_EQ(CheckedRadio(*sheet.DisplayPage(), {1131, 1132, 1133, 1134}), 1132);
  EXPECT_TRUE(Control<QCheckBox>(sheet.DisplayPage(), 1014)->isChecked());
  EXPECT_EQ(Control<QCheckBox>(sheet.DisplayPage(), 1014)->text(),
            QStringLiteral("Sound notification upon download/upload completion."));
}

struct ModeCase {
  const char* stored;
  // The expected result of CheckedRadio, so 0 also rules out a missing radio or two checked ones,
  // which would give negative numbers.
  int radio;  // 0: none
};
class TransferModeRadioTest : public PrefsTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TransferModeRadioTest, TheStoredLetterChecksItsRadio) {
  // The letter must be in place before the page is built. The ids do not follow the letters'
  // order: "L" belongs to 1139 and "P" to 1138. An empty or unknown letter such as "X" leaves the
  // whole group unchecked.
  ProgramSettings().strTransMode = GetParam().stored;
  CTransOpt page;
  EXPECT_EQ(CheckedRadio(page, {1135, 1136, 1137, 1139, 1138}), GetParam().radio);
}

INSTANTIATE_TEST_SUITE_P(Letters, TransferModeRadioTest,
                         ::testing::Values(ModeCase{"F", 1135}, ModeCase{"I", 1136},
                                           ModeCase{"A", 1137}, ModeCase{"L", 1139},
                                           ModeCase{"P", 1138}, ModeCase{"", 0}, ModeCase{"X", 0}),
                         [](const auto& info) {
                           // The letter becomes part of the test's name, as in "StoredF". The
                           // empty string is recognised by its first character being the
                           // terminator and is named "StoredEmpty", so that case stays readable in
                           // the output.
                           return std::string("Stored") +
                                  (*info.param.stored ? info.param.stored : "Empty");
                         });

TEST_F(PrefsTest, ClicksChangeTheSettingsAtOnceAndStayAfterCancel) {
  // The registry and the settings start with the same letter "I". After the click on "A" they
  // differ, which lets the checks at the end tell a change in memory from a stored one.
  SetUserValue(kUserKey, "TRANSMODE", "I");
  ProgramSettings().strTransMode = "I";
  ProgramSettings().cTransferMode = TM_BINARY;
  CPRGPG sheet;
  int result = RunModal<CPRGPG>(sheet, [](CPRGPG& s) {
    uitest::ClickRadio(Control<QRadioButton>(s.TransferPage(), 1137));
    Control<QCheckBox>(s.TransferPage(), 1015)->click();
    s.Tabs()->setCurrentIndex(2);
    uitest::ClickRadio(Control<QRadioButton>(s.DisplayPage(), 1134));
    Control<QCheckBox>(s.DisplayPage(), 1014)->click();
    s.Tabs()->setCurrentIndex(1);
    uitest::ClickRadio(Control<QRadioButton>(s.TransferPage(), 1148));
    // Typed text behaves differently from a click: it stays in the field until Save takes it, so
    // this folder must not reach the settings.
    Control<QLineEdit>(s.TransferPage(), 1081)->setText(QStringLiteral("/dropped"));
    s.CancelButton()->click();
  });
  EXPECT_EQ(result, IDCANCEL);
  const PROGRAM_SETTINGS& st = ProgramSettings();
  // One click on radio 1137 has to update two fields together, the mode in use and the letter that
  // Save would store.
  EXPECT_EQ(st.cTransferMode, TM_ASCII);
  EXPECT_EQ(st.strTransMode, "A");
  EXPECT_EQ(st.bSaveOnDoubleClick, 1);
  EXPECT_EQ(st.nViewStyle, VIEW_REPORT);
  EXPECT_EQ(st.bSound, 1);
  EXPECT_EQ(LinkMode(), "F");
  EXPECT_EQ(st.strDefaultDir, "") << "texts are dropped by Cancel";
  EXPECT_EQ(UserValue(kUserKey, "TRANSMODE"), "I") << "nothing stored until Save";
  // The settings do hold an e-mail address, but the registry gets its value only from a save, so
  // after Cancel the value does not exist at all.
  EXPECT_EQ(UserValue(kUserKey, "EMAIL"), "<missing>");
}

TEST_F(PrefsTest, SaveTakesTheTextsWritesTheRegistryAndSwitchesTheView) {
  ScriptedHost host;
  CFtpSession session(host);
  CFerrowView view(session, TheListHelper());
  view.OnCreate();
  // The view has to start as icons; otherwise the report view found after Save would prove
  // nothing.
  ASSERT_EQ(view.ViewType(), VIEW_ICON);
  ProgramSettings().strEmail = "me@example.org";
  // The callback is set up before RunPreferences, because that call does not return until the
  // sheet is closed.
  uitest::WhenModal([](QWidget& w) {
    auto& s = static_cast<CPRGPG&>(w);
    Control<QLineEdit>(s.ProgramPage(), 1063)->setText(QStringLiteral("new@example.org"));
    Control<QLineEdit>(&s, 1080)->setText(QStringLiteral("1024"));
    // Letters are accepted in this field and do not block Save as an empty retry count does; the
    // conversion simply yields 0.
    Control<QLineEdit>(s.ProgramPage(), 1003)->setText(QStringLiteral("abc"));
    Control<QLineEdit>(s.TransferPage(), 1081)->setText(QStringLiteral("/downloads"));
    Control<QCheckBox>(s.TransferPage(), 1014)->click();
    Control<QLineEdit>(s.TransferPage(), 1082)->setText(QStringLiteral("/tmp/ferrow.log"));
    Control<QCheckBox>(s.TransferPage(), 1150)->click();  // "Passive mode", on by default
    QSpinBox* connections = Control<QSpinBox>(s.TransferPage(), 1162);
    EXPECT_EQ(connections->value(), 2);
    EXPECT_EQ(connections->maximum(), 10);
    connections->setValue(5);
    s.Tabs()->setCurrentIndex(2);
    // This changes the setting at once, but the open view is expected to follow through
    // RunPreferences, which is why the view is passed to it.
    uitest::ClickRadio(Control<QRadioButton>(s.DisplayPage(), 1134));
    s.OkButton()->click();
  });
  ASSERT_EQ(RunPreferences(nullptr, &view), 1);
  const PROGRAM_SETTINGS& st = ProgramSettings();
  EXPECT_EQ(st.strEmail, "new@example.org");
  EXPECT_EQ(st.nRecvBytes, 1024);
  EXPECT_EQ(st.nSendBytes, 0) << "text that is not a number";
  EXPECT_EQ(st.strDefaultDir, "/downloads");
  EXPECT_EQ(st.strLogFile, "/tmp/ferrow.log");
  EXPECT_EQ(UserValue(kUserKey, "EMAIL"), "new@example.org");
  EXPECT_EQ(UserValue(kUserKey, "RECVBYTES"), "1024");
  // The registry keeps a word for the view style and not its number: VIEW_REPORT is stored as
  // "DETAIL".
  EXPECT_EQ(UserValue(kUserKey, "DEFVIEW"), "DETAIL");
  EXPECT_EQ(UserValue(kUserKey, "CHKLOG"), "1");
  EXPECT_EQ(UserValue(kUserKey, "LOGFILENAME"), "/tmp/ferrow.log");
  EXPECT_EQ(st.bPassive, 0);
  EXPECT_EQ(UserValue(kUserKey, "PASSIVE"), "0");
  EXPECT_EQ(st.nConnections, 5);
  EXPECT_EQ(UserValue(kUserKey, "CONNECTIONS"), "5");
  EXPECT_EQ(view.ViewType(), VIEW_REPORT);
  EXPECT_TRUE(view.IsButtonChecked(ID_VIEW_DETAILS));
  // The firewall page loads its values at its first show. Since tab 3 was never opened, Save
  // leaves the gateway values alone and does not write a "GateType" from a page that was never
  // filled.
  EXPECT_EQ(FirewallSettings().nGateType, 0) << "firewall tab never shown";
  EXPECT_EQ(UserValue(kUserKey, "GateType"), "<missing>");
}

// "Use LIST" (off) and "Keep remote file times" (on) on the transfer page change their settings
// at a click, and Save stores them.
TEST_F(PrefsTest, ListingAndTimeBoxesShowTheirSettingsAndSaveWhatIsClicked) {
  // A page also works without the sheet around it, and its clicks still go straight to
  // ProgramSettings().
  CTransOpt page;
  auto* useList = Control<QCheckBox>(&page, 1160);
  auto* keepTimes = Control<QCheckBox>(&page, 1161);
  ASSERT_NE(useList, nullptr);
  ASSERT_NE(keepTimes, nullptr);
  EXPECT_EQ(useList->text(), QStringLiteral("Use LIST"));
  EXPECT_EQ(keepTimes->text(), QStringLiteral("Keep remote file times"));
  EXPECT_FALSE(useList->isChecked());
  EXPECT_TRUE(keepTimes->isChecked());
  useList->click();
  keepTimes->click();
  EXPECT_EQ(ProgramSettings().bUseList, 1);
  EXPECT_EQ(ProgramSettings().bKeepTimes, 0);
  // Called directly, this stores what the settings hold now. No OK button is involved, so the two
  // values can only come from the clicks.
  ASSERT_TRUE(SavePreferences());
  EXPECT_EQ(UserValue(kUserKey, "USELIST"), "1");
  EXPECT_EQ(UserValue(kUserKey, "KEEPTIMES"), "0");

  // Both settings are turned back and a second page is built, which shows that the boxes follow
  // the settings and not the clicks made on the first page.
  ProgramSettings().bUseList = 0;
  ProgramSettings().bKeepTimes = 1;
  CTransOpt again;
  EXPECT_FALSE(Control<QCheckBox>(&again, 1160)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(&again, 1161)->isChecked());
}

TEST_F(PrefsTest, ReceiveBytesTakesFourCharactersAndSendBytesAny) {
  CPrgOpt page;
  auto* recv = Control<QLineEdit>(&page, 1080);
  auto* send = Control<QLineEdit>(&page, 1003);
  // The fields open with text from the settings, and that text would count against the limit of
  // four characters.
  recv->clear();
  send->clear();
  // Real key events are used because they pass the field's limit and its input check one character
  // at a time. Of "12345" the fifth key is refused, leaving "1234"; of "1a2-" further down, the
  // letter and the minus sign are refused, leaving "12".
  QTest::keyClicks(recv, QStringLiteral("12345"));
  QTest::keyClicks(send, QStringLiteral("1234567"));
  EXPECT_EQ(Text(recv), "1234");
  EXPECT_EQ(Text(send), "1234567");
  auto* retry = Control<QLineEdit>(&page, 1176);
  retry->clear();
  QTest::keyClicks(retry, QStringLiteral("1a2-"));
  EXPECT_EQ(Text(retry), "12") << "digits only";
}

TEST_F(PrefsTest, EmptyRetryCountBlocksSaveUntilANumberIsEntered) {
  // In an unattended run the message becomes a line on standard error. A real message box would be
  // a second modal window, and the callback below does not answer one.
  SetUnattendedRun(true);
  testing::internal::CaptureStderr();
  CPRGPG sheet;
  int result = RunModal<CPRGPG>(sheet, [](CPRGPG& s) {
    // Leaving the program page first makes the check for index 0 meaningful: the refused Save has
    // to turn back to the page by itself.
    s.Tabs()->setCurrentIndex(2);
    Control<QLineEdit>(&s, 1176)->clear();
    s.OkButton()->click();
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.Tabs()->currentIndex(), 0) << "back on the page with the field";
    Control<QLineEdit>(&s, 1176)->setText(QStringLiteral("7"));
    // The same sheet is saved again within the same callback. With "7" in the field the check
    // passes and the sheet closes with IDOK.
    s.OkButton()->click();
  });
  EXPECT_EQ(uitest::FerrowLines(testing::internal::GetCapturedStderr()),
            "Ferrow: Please enter an integer.\n");
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(UserValue(kUserKey, "EMAIL"), "me@example.org");
  EXPECT_EQ(ProgramSettings().nRetry, 3) << "the retry count is shown, not applied";
}

// ---- Firewall page -------------------------------------------------------------------------

struct FirewallCase {
  const char* name;
  const char* storedPassword;  // in clear
  // The state the box must have when the page opens. It depends on the stored password: one
  // character opens it cleared, a longer one opens it checked.
  bool boxOpens;
  bool clickBox;
  bool savedEncoded;  // else stored empty
};

class FirewallSaveTest : public PrefsTest, public ::testing::WithParamInterface<FirewallCase> {};

TEST_P(FirewallSaveTest, SavePasswordBoxDecidesWhatIsStored) {
  const FirewallCase& c = GetParam();
  SetUserValue(kUserKey, "GateUserID", "gw");
  // The encoding takes the user id as well as the password, so the same "gw" has to be used here,
  // in "GateUserID" and in the expected value at the end.
  SetUserValue(kUserKey, "GatePassWord", EncodePassword("gw", c.storedPassword));
  SetUserValue(kUserKey, "GateHost", "gate.example");
  SetUserValue(kUserKey, "GatePort", "2121");
  SetUserValue(kUserKey, "GateType", "1024");
  CFirewall page;
  page.show();  // the first show loads the settings
  ASSERT_TRUE(page.WasShown());
  EXPECT_EQ(Text(Control<QLineEdit>(&page, 1063)), "gate.example");
  EXPECT_EQ(Text(Control<QLineEdit>(&page, 1082)), "gw");
  EXPECT_EQ(Text(Control<QLineEdit>(&page, 1003)), c.storedPassword);
  EXPECT_EQ(Control<QLineEdit>(&page, 1003)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Text(Control<QLineEdit>(&page, 1083)), "2121");
  // "GateType" holds the id of the chosen radio itself, so 1024 checks radio 1024, and the click
  // on 1026 below is stored as "1026".
  EXPECT_EQ(CheckedRadio(page, {1023, 1024, 1025, 1026}), 1024);
  auto* box = Control<QCheckBox>(&page, 1014);
  EXPECT_EQ(box->isChecked(), c.boxOpens);
  if (c.clickBox) box->click();
  uitest::ClickRadio(Control<QRadioButton>(&page, 1026));
  // The page's own save is called without the sheet. It writes the registry and also updates
  // FirewallSettings().
  page.OnOK();
  EXPECT_EQ(UserValue(kUserKey, "GatePassWord"),
            c.savedEncoded ? EncodePassword("gw", c.storedPassword) : "");
  EXPECT_EQ(UserValue(kUserKey, "GateType"), "1026");
  EXPECT_EQ(FirewallSettings().nGateType, 1026);
  // The box governs only the registry. With "x" and the box left cleared, "GatePassWord" is stored
  // empty while the settings in memory still hold "x".
  EXPECT_EQ(FirewallSettings().strGatePassword, c.storedPassword) << "kept in memory";
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, FirewallSaveTest,
    ::testing::Values(FirewallCase{"OneCharacterOpensClearedStoresNone", "x", false, false, false},
                      FirewallCase{"LongerOpensCheckedStoresEncoded", "s3cret", true, false, true},
                      FirewallCase{"ClearedBoxStoresNone", "s3cret", true, true, false},
                      FirewallCase{"CheckedBoxStoresOneCharacter", "x", false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrefsTest, FirewallWithoutATypeChecksNoRadioAndSavesNone) {
  SetUserValue(kUserKey, "GateHost", "gate.example");
  CPRGPG sheet;
  int result = RunModal<CPRGPG>(sheet, [](CPRGPG& s) {
    // Opening the tab is what loads the page. Without this step Save would skip the firewall
    // values, and "GateType" would not be written as empty text.
    s.Tabs()->setCurrentIndex(3);
    EXPECT_TRUE(s.FirewallPage()->WasShown());
    EXPECT_EQ(CheckedRadio(*s.FirewallPage(), {1023, 1024, 1025, 1026}), 0);
    EXPECT_EQ(Text(Control<QLineEdit>(s.FirewallPage(), 1063)), "gate.example");
    s.OkButton()->click();
  });
  EXPECT_EQ(result, IDOK);
  // An odd number is planted so that the 0 found after loading must come from reading the empty
  // "GateType" and not from what was in memory before.
  FirewallSettings().nGateType = 99;
  LoadFirewallSettings();
  EXPECT_EQ(FirewallSettings().nGateType, 0);
  EXPECT_EQ(UserValue(kUserKey, "GateHost"), "gate.example");
  EXPECT_EQ(UserValue(kUserKey, "GatePassWord"), "");
  EXPECT_EQ(UserValue(kUserKey, "GateType"), "") << "no type chosen: the empty text";
}

// A gateway password typed at the prompt serves one connection sequence: the next sequence
// asks again, and the Firewall page neither offers to save it nor stores it.
TEST_F(PrefsTest, TypedGatewayPasswordLastsOneSequenceAndIsNeverSaved) {
  testsupport::ScriptedFtpServer gateway;
  gateway.setDefault("site", testsupport::Reply::line("200 Connected to ftp.example"));
  // As setup leaves the key: a gateway, but no "GatePassWord" value at all.
  SetUserValue(kUserKey, "GateUserID", "guser");
  SetUserValue(kUserKey, "GateHost", "127.0.0.1:" + std::to_string(gateway.port()));
  SetUserValue(kUserKey, "GateType", "1023");
  ScriptedHost host;
  // One answer for each expected prompt. They differ, so the lines the gateway receives show which
  // prompt each login used.
  host.firewallPasswords = {std::string("typed"), std::string("again")};
  CFtpSession session(host);
  session.m_bFirewall = 1;
  for (int sequence = 0; sequence < 2; ++sequence) {
    ASSERT_EQ(session.ConnectSequence("ftp.example", "user", "pw"), 0) << session.m_szLastError;
    session.Quit();
  }
  EXPECT_EQ(host.firewallPasswordPrompts, 2);
  const auto lines = gateway.lines();
  // Exactly one of each: a second "PASS typed" would mean that the first sequence's password had
  // been reused.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "PASS typed"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "PASS again"), 1);
  EXPECT_EQ(FirewallSettings().strGatePassword, "") << "no setting holds it";

  CPRGPG sheet;
  int result = RunModal<CPRGPG>(sheet, [](CPRGPG& s) {
    s.Tabs()->setCurrentIndex(3);
    EXPECT_EQ(Text(Control<QLineEdit>(s.FirewallPage(), 1003)), "");
    EXPECT_FALSE(Control<QCheckBox>(s.FirewallPage(), 1014)->isChecked());
    s.OkButton()->click();
  });
  EXPECT_EQ(result, IDOK);
  // Before the save this value did not exist. The cleared box now writes it as empty text, so
  // neither typed password reaches the registry.
  EXPECT_EQ(UserValue(kUserKey, "GatePassWord"), "");
  EXPECT_EQ(UserValue(kUserKey, "GateType"), "1023");
}

// "Save" on a full disk: the sheet says why and stays open with everything typed, and the
// same "Save" once there is room writes it all. Either page's save may be the one that fails.
class FullDiskSaveTest : public PrefsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FullDiskSaveTest, FailedSaveSaysWhyAndKeepsTheSheetOpen) {
  const bool firewall = GetParam();
  testsupport::FullFileSystem disk;
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // The registry's files move onto the small disk, so the user key has to be created there anew
  // and both old values stored while there is still room. Only then is the disk filled.
  plat::TheRegistry().SetFolder(disk.path());
  ASSERT_TRUE(Reg().CreateKey(plat::RegistryRoot::CurrentUser, kUserKey));
  SetUserValue(kUserKey, "EMAIL", "old@example.org");
  SetUserValue(kUserKey, "GateHost", "old.example");
  ASSERT_TRUE(disk.Fill());
  SetUnattendedRun(true);
  testing::internal::CaptureStderr();
  CPRGPG sheet;
  int result = RunModal<CPRGPG>(sheet, [&](CPRGPG& s) {
    Control<QLineEdit>(s.ProgramPage(), 1063)->setText(QStringLiteral("new@example.org"));
    if (firewall) {
      s.Tabs()->setCurrentIndex(3);
      Control<QLineEdit>(s.FirewallPage(), 1063)->setText(QStringLiteral("new.example"));
      // Moving to another tab makes the next check meaningful: the failed save has to bring the
      // firewall page back to the front.
      s.Tabs()->setCurrentIndex(1);
    }
    s.OkButton()->click();
    EXPECT_TRUE(s.isVisible()) << "nothing was saved";
    if (firewall) {
      EXPECT_EQ(s.Tabs()->currentWidget(), s.FirewallPage());
    }
    // Both values must still be the old ones, whichever page failed. In the firewall case this
    // shows that the program settings were not written before the failure was noticed.
    EXPECT_EQ(UserValue(kUserKey, "EMAIL"), "old@example.org");
    EXPECT_EQ(UserValue(kUserKey, "GateHost"), "old.example");
    disk.Free();
    s.OkButton()->click();
  });
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  // The whole output is compared, so exactly one message may appear: the first Save reports only
  // one failure, and the second Save reports none.
  EXPECT_EQ(lines, firewall ? "Ferrow: The firewall settings could not be saved: No space left "
                              "on device\n"
                            : "Ferrow: The settings could not be saved: No space left on device\n");
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(UserValue(kUserKey, "EMAIL"), "new@example.org");
  // In the program case the firewall tab was never opened, so its old host stays even after the
  // successful save.
  EXPECT_EQ(UserValue(kUserKey, "GateHost"), firewall ? "new.example" : "old.example");
}

INSTANTIATE_TEST_SUITE_P(Pages, FullDiskSaveTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Firewall" : "Program"; });

TEST_F(PrefsTest, SaveWithoutTheUserKeySaysSo) {
  ASSERT_TRUE(Reg().DeleteKey(plat::RegistryRoot::CurrentUser, kHistoryKey));
  ASSERT_TRUE(Reg().DeleteKey(plat::RegistryRoot::CurrentUser, kUserKey));
  SetUnattendedRun(true);
  testing::internal::CaptureStderr();
  CPRGPG sheet;
  int result = RunModal<CPRGPG>(sheet, [](CPRGPG& s) {
    Control<QLineEdit>(s.ProgramPage(), 1063)->setText(QStringLiteral("new@example.org"));
    s.OkButton()->click();
    EXPECT_TRUE(s.isVisible());
    s.CancelButton()->click();
  });
  EXPECT_EQ(uitest::FerrowLines(testing::internal::GetCapturedStderr()),
            "Ferrow: The settings could not be saved: the key "
            "HKEY_CURRENT_USER\\Software\\Zelvane\\Ferrow does not exist\n");
  EXPECT_EQ(result, IDCANCEL);
  // The failed Save must not leave the typed address in memory, or the program would go on with a
  // value that it could not store and that the user then cancelled.
  EXPECT_EQ(ProgramSettings().strEmail, "me@example.org") << "Cancel drops the texts";
}

}  // namespace

// "Keep alive every:" on the transfer page: seconds of idle before a NOOP, "Off" at 0; Save
// keeps it as KEEPALIVE.
TEST_F(PrefsTest, TheKeepAliveBoxIsSavedAsKeepAlive) {
  ScriptedHost host;
  CFtpSession session(host);
  CFerrowView view(session, TheListHelper());
  view.OnCreate();
  // The value 15 comes first, so the 0 of the second round has to replace a stored number and
  // cannot pass merely because nothing was there.
  for (int seconds : {15, 0}) {
    SCOPED_TRACE(seconds);
    // Each round opens a new sheet, so the callback is set up again each time, before the call
    // that blocks.
    uitest::WhenModal([seconds](QWidget& w) {
      auto& s = static_cast<CPRGPG&>(w);
      auto* box = Control<QSpinBox>(s.TransferPage(), 1151);
      box->setValue(seconds);
      if (seconds == 0) {
        EXPECT_EQ(box->text(), QStringLiteral("Off"));
      }
      s.OkButton()->click();
    });
    ASSERT_EQ(RunPreferences(nullptr, &view), 1);
    EXPECT_EQ(ProgramSettings().nKeepAlive, seconds);
    EXPECT_EQ(UserValue(kUserKey, "KEEPALIVE"), std::to_string(seconds));
  }
}
