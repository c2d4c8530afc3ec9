// The profile sheets: the wizard page's texts, ids and behaviour, saving new and edited
// profiles to the profile file, the connect-time sheet, "Open Connection" with its History
// key, and "Icon Selection".
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "ftp/ftp_session.h"
#include "listing/file_types.h"
#include "profiles/icon_select_dlg.h"
#include "profiles/profile_folder.h"
#include "profiles/profile_pages.h"
#include "profiles/profile_sheets.h"
#include "tests/listing/pe_builder.h"
#include "tests/support/full_fs.h"
#include "tests/support/scripted_host.h"
#include "tests/ui/sheets_env.h"
#include "tests/ui/ui_test_util.h"

namespace fs = std::filesystem;
using sheetstest::Text;
using uitest::Control;
using uitest::HasLabel;
using uitest::RunModal;
using uitest::WhenModal;

namespace {

// Sets the text through setText, so no key events are sent and the field's earlier text is
// replaced. The ASSERT leaves just this helper when the id is not found; the calling test runs on
// with a failure recorded.
void Type(QWidget& w, int id, const QString& text) {
  auto* edit = Control<QLineEdit>(&w, id);
  ASSERT_NE(edit, nullptr) << id;
  edit->setText(text);
}

// Looks the id up as a QAbstractButton, so one helper serves push buttons and check boxes. On a
// check box click() toggles: a second Click with the same id undoes the first. click() has no
// effect on a disabled button.
void Click(QWidget& w, int id) {
  auto* button = Control<QAbstractButton>(&w, id);
  ASSERT_NE(button, nullptr) << id;
  button->click();
}

// A profile of bob on host; a password given is saved.
CONN_PROFILE BobsProfile(const std::string& name, const std::string& host,
                         const std::string& password = {}) {
  CONN_PROFILE p;
  p.strName = name;
  p.strHost = host;
  p.strUser = "bob";
  p.strPassword = password;
  // The flag follows from the argument: BobsProfile("Site", "a.example") gives an empty password
  // and false, which makes the connect-time sheet appear, while a third argument of "pw" gives
  // true.
  p.bSavePassword = !password.empty();
  return p;
}

// Googletest builds a new fixture object for each test, so host_ starts fresh every time. Sessions
// made from host_ are locals of the test bodies and are destroyed before it.
class SheetsTest : public ::testing::Test, public sheetstest::SheetEnv {
 protected:
  void SetUp() override { SetUpEnv(); }
  void TearDown() override { TearDownEnv(); }
  ScriptedHost host_;
};

TEST_F(SheetsTest, WizardPageHasItsTextsIdsAndANewRecord) {
  CONN_PROFILE fresh;
  fresh.strIcon = kNewProfileIcon;
  CCWizard sheet(QStringLiteral("Connection Wizard"), fresh);
  EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Connection Wizard"));
  EXPECT_EQ(sheet.SaveButton()->text(), QStringLiteral("Save"));
  CConprof& page = *sheet.Page();
  for (const char* label : {"&Profile Name:", "Profile &Icon:", "Host &Name:", "&User ID:",
                            "Pass&word:", "Remote H&ost:", "Initia Local:"})
    EXPECT_TRUE(HasLabel(page, QString::fromLatin1(label))) << label;
  // The line edits start empty although the record has an icon: the icon is shown as a picture and
  // has no text field among these ids.
  for (int id : {1063, 1001, 1069, 1070, 1071, 1077})
    EXPECT_EQ(Text(Control<QLineEdit>(&page, id)), "") << id;
  const std::pair<int, const char*> boxes[] = {{1030, "Anonymous &Login"},
                                               {1031, "Sa&ve Password"},
                                               {1014, "Prompt Prior To Connect"},
                                               {1015, "Use Firewall"}};
  for (const auto& [id, text] : boxes) {
    auto* box = Control<QCheckBox>(&page, id);
    ASSERT_NE(box, nullptr) << id;
    EXPECT_EQ(box->text(), QString::fromLatin1(text));
    EXPECT_FALSE(box->isChecked()) << id;
  }
  EXPECT_EQ(Control<QPushButton>(&page, 1064)->text(), QStringLiteral("Change Icon"));
  EXPECT_EQ(Control<QLineEdit>(&page, 1070)->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(page.ShownIcon().isNull()) << "the program's first icon is drawn";
  // Reading the page back without an edit must give the very record it was built from, icon
  // included; showing a profile may not change it.
  EXPECT_EQ(page.Profile(), fresh);
}

// The anonymous box on both pages: (user id field, password field).
class AnonymousBoxTest : public SheetsTest, public ::testing::WithParamInterface<bool> {};

// Runs the same steps on two page classes. The login fields have different ids on each, 1069 and
// 1070 against 1002 and 1027, while the anonymous box is 1030 on both.
TEST_P(AnonymousBoxTest, CheckingFillsTheLoginAndClearingEmptiesAndMasksIt) {
  std::unique_ptr<QWidget> page;
  int userId, passId;
  if (GetParam()) {
    page = std::make_unique<CConprof>(CONN_PROFILE{});
    userId = 1069;
    passId = 1070;
  } else {
    page = std::make_unique<CSessionProfile>(OPEN_CONNECTION{});
    userId = 1002;
    passId = 1027;
  }
  auto* user = Control<QLineEdit>(page.get(), userId);
  auto* pass = Control<QLineEdit>(page.get(), passId);
  // Both fields are filled first so that the test can tell replacing from filling in. Checking the
  // box must overwrite "bob", and clearing it leaves the fields empty and does not bring "bob"
  // back.
  user->setText(QStringLiteral("bob"));
  pass->setText(QStringLiteral("secret"));
  EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
  Click(*page, 1030);
  EXPECT_EQ(Text(user), "anonymous");
  EXPECT_EQ(Text(pass), "me@example.org");
  EXPECT_EQ(pass->echoMode(), QLineEdit::Normal);
  Click(*page, 1030);
  EXPECT_EQ(Text(user), "");
  EXPECT_EQ(Text(pass), "");
  EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
}

// Bool() runs the test with false and then true. The lambda turns the parameter into the test
// name's suffix, which has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Pages, AnonymousBoxTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Conprof" : "Session"; });

TEST_F(SheetsTest, WizardSavesTheNewProfileAndTheNewCommandAddsItsRow) {
  // The answer to the sheet has to be set up before RunProfileWizard is called, because that call
  // returns only once the sheet has been closed. The other tests that open a sheet this way keep
  // the same order.
  WhenModal([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Connection Wizard"));
    Type(w, 1063, QStringLiteral("Work"));
    Type(w, 1001, QStringLiteral("ftp.example.org"));
    Type(w, 1069, QStringLiteral("bob"));
    Type(w, 1070, QStringLiteral("s3cret"));
    Type(w, 1071, QStringLiteral("/pub"));
    Type(w, 1077, QStringLiteral("/home/bob/dl"));
    // These clicks turn on saving the password and the firewall. Box 1014 is left alone, which is
    // why bPrompt is expected to be false below.
    Click(w, 1031);
    Click(w, 1015);
    Click(w, IDOK);
  });
  ASSERT_EQ(RunProfileWizard(nullptr, true, &TheListHelper(), &host_), 1);
  CONN_PROFILE p = ReadProfile("Work");
  EXPECT_EQ(p.strHost, "ftp.example.org");
  EXPECT_EQ(p.strUser, "bob");
  EXPECT_EQ(p.strPassword, "s3cret");
  EXPECT_EQ(p.strRemoteDir, "/pub");
  EXPECT_EQ(p.strLocalDir, "/home/bob/dl");
  EXPECT_TRUE(p.bSavePassword);
  EXPECT_TRUE(p.bFirewall);
  EXPECT_FALSE(p.bPrompt);
  EXPECT_EQ(p.strIcon, kNewProfileIcon);
  // ReadProfile gave the password back in clear above, so the encoding can be undone; this line
  // checks that the clear text appears nowhere in the file itself.
  EXPECT_EQ(ProfileFileText().find("s3cret"), std::string::npos) << "password stored encoded";
  // The row comes from passing true together with a list helper. The anonymous test below passes
  // false and no helper, and expects the list to stay empty.
  ASSERT_EQ(TheListHelper().RowCount(ListTable::Profiles), 1);
  EXPECT_EQ(TheListHelper().Row(ListTable::Profiles, 0).szName, "Work");
}

// For a named user the stored password is encoded, but for an anonymous login the password is an
// address and the file holds it as plain text. Neither value is typed here: checking box 1030
// fills in both.
TEST_F(SheetsTest, AnonymousProfileStoresTheUserAndTheAddressInClear) {
  WhenModal([](QWidget& w) {
    Type(w, 1063, QStringLiteral("Anon"));
    Type(w, 1001, QStringLiteral("127.0.0.1"));
    Click(w, 1030);
    Click(w, 1031);
    Click(w, IDOK);
  });
  ASSERT_EQ(RunProfileWizard(nullptr, false), 1);
  const std::string text = ProfileFileText();
  EXPECT_NE(text.find("UID=anonymous"), std::string::npos) << text;
  EXPECT_NE(text.find("PASSWORD=me@example.org"), std::string::npos) << text;
  EXPECT_EQ(TheListHelper().RowCount(ListTable::Profiles), 0) << "command 169 adds no row";
}

TEST_F(SheetsTest, CancelledWizardWritesNothing) {
  WhenModal([](QWidget& w) {
    Type(w, 1063, QStringLiteral("Never"));
    Click(w, IDCANCEL);
  });
  EXPECT_EQ(RunProfileWizard(nullptr, true, &TheListHelper(), &host_), 0);
  // The environment starts without a profile file, so its absence afterwards shows that a
  // cancelled wizard does not even create an empty one.
  EXPECT_FALSE(fs::exists(ProgramSettings().strProfileIndex));
  EXPECT_EQ(TheListHelper().RowCount(ListTable::Profiles), 0);
}

// A profile that cannot be written keeps the sheet open with what was typed.
TEST_F(SheetsTest, WizardRefusesANameItCannotSaveAndStaysOpen) {
  // In an unattended run the program's messages go to stderr and can be captured. This has to be
  // set before the first refused save, or the message would need someone to answer it.
  SetUnattendedRun(true);
  testing::internal::CaptureStderr();
  CCWizard sheet(QStringLiteral("Connection Wizard"), CONN_PROFILE{});
  // The handler decides whether the sheet closes: false keeps it open, true ends it with IDOK. An
  // empty name is refused before WriteProfile is tried, "Bad]Name" is refused by WriteProfile
  // itself, and "Good" passes both checks.
  sheet.SetSaveHandler([](const CONN_PROFILE& p) {
    if (p.strName.empty() || WriteProfile(p) != 1) {
      ShowFerrowMessage(nullptr, "refused");
      return false;
    }
    return true;
  });
  int result = RunModal<CCWizard>(sheet, [](CCWizard& s) {
    s.SaveButton()->click();
    EXPECT_TRUE(s.isVisible()) << "empty name";
    Type(s, 1063, QStringLiteral("Bad]Name"));
    s.SaveButton()->click();
    EXPECT_TRUE(s.isVisible()) << "a name the file cannot hold";
    Type(s, 1063, QStringLiteral("Good"));
    s.SaveButton()->click();
  });
  // The messages are not compared here, but the capture still has to be ended: googletest allows
  // one stderr capture at a time, and a later test starts its own.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, IDOK);
  // One entry after three attempts shows that the two refused saves left nothing behind in the
  // file.
  ASSERT_EQ(ReadProfileFolder().size(), 1u);
  EXPECT_EQ(ReadProfileFolder()[0].strName, "Good");
}

// A profile that cannot be written says what stopped it, keeps the sheet open with what was
// typed, and goes through once the cause is gone.
TEST_F(SheetsTest, FailedProfileSaveGivesItsRealCause) {
  testsupport::FullFileSystem disk;
  // The test needs a small file system it can fill up. Where that cannot be set up, it is skipped
  // with the reason and not counted as failed.
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // The profile file is moved to the small disk before anything is written, so that both the first
  // profile and the failing save go there.
  ProgramSettings().strProfileIndex = disk.path() + "/Profiles.ini";
  // Written while there is still room. Reading "Old" back at the end shows that the failed saves
  // did not damage a profile that was already stored.
  ASSERT_EQ(WriteProfile(BobsProfile("Old", "old.example")), 1);
  ASSERT_TRUE(disk.Fill());
  SetUnattendedRun(true);
  testing::internal::CaptureStderr();
  // OK is pressed three times. The first meets the full disk; the second comes after the space is
  // freed, so its message can name only the line break; the third succeeds. That gives the two
  // messages expected below, in that order.
  WhenModal([&disk](QWidget& w) {
    Type(w, 1063, QStringLiteral("Work"));
    Type(w, 1001, QStringLiteral("ftp.example.org"));
    Type(w, 1069, QStringLiteral("bob"));
    Click(w, IDOK);
    EXPECT_TRUE(w.isVisible()) << "full disk";
    disk.Free();
    Type(w, 1071, QStringLiteral("/pub\n/etc"));
    Click(w, IDOK);
    EXPECT_TRUE(w.isVisible()) << "a line break";
    Type(w, 1071, QStringLiteral("/pub"));
    Click(w, IDOK);
  });
  EXPECT_EQ(RunProfileWizard(nullptr, false), 1);
  EXPECT_EQ(uitest::FerrowLines(testing::internal::GetCapturedStderr()),
            "Ferrow: The profile \"Work\" could not be saved: No space left on device\n"
            "Ferrow: The profile \"Work\" could not be saved: its texts cannot hold line "
            "breaks, and its name cannot hold \"]\"\n");
  EXPECT_EQ(ReadProfile("Work").strRemoteDir, "/pub");
  EXPECT_EQ(ReadProfile("Old").strHost, "old.example");
}

// An empty name has its own message, not the "could not be saved" text. The sheet stays open after
// it, so the test must cancel to get out, and the wizard then returns 0.
TEST_F(SheetsTest, RunWizardRefusesAnEmptyNameWithAMessage) {
  SetUnattendedRun(true);
  testing::internal::CaptureStderr();
  WhenModal([](QWidget& w) {
    Click(w, IDOK);
    EXPECT_TRUE(w.isVisible());
    Click(w, IDCANCEL);
  });
  EXPECT_EQ(RunProfileWizard(nullptr, false), 0);
  EXPECT_EQ(uitest::FerrowLines(testing::internal::GetCapturedStderr()),
            "Ferrow: Enter a name for the profile.\n");
}

TEST_F(SheetsTest, RenamingInPropertiesKeepsTheOldSection) {
  CONN_PROFILE old = BobsProfile("Old", "h.example", "pw");
  // An icon other than the default, which the edit does not touch, shows that the new section
  // takes over the rest of the old profile and not just the fields that were typed.
  old.strIcon = ",1";
  ASSERT_EQ(WriteProfile(old), 1);
  WhenModal([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Old -Properties"));
    EXPECT_EQ(Text(Control<QLineEdit>(&w, 1001)), "h.example");
    EXPECT_EQ(Text(Control<QLineEdit>(&w, 1070)), "pw");
    EXPECT_EQ(Control<QLineEdit>(&w, 1070)->echoMode(), QLineEdit::Password);
    Type(w, 1063, QStringLiteral("New"));
    Type(w, 1001, QStringLiteral("new.example"));
    Click(w, IDOK);
  });
  ASSERT_EQ(EditProfileProperties(nullptr, "Old"), 1);
  std::vector<PROFILE_ITEM> folder = ReadProfileFolder();
  // Saving under another name adds a section and leaves the old one with its old host. The new one
  // comes after it in the file's order.
  ASSERT_EQ(folder.size(), 2u);
  EXPECT_EQ(folder[0].strName, "Old");
  EXPECT_EQ(folder[1].strName, "New");
  EXPECT_EQ(ReadProfile("Old").strHost, "h.example");
  CONN_PROFILE renamed = ReadProfile("New");
  EXPECT_EQ(renamed.strHost, "new.example");
  EXPECT_EQ(renamed.strPassword, "pw");
  EXPECT_EQ(renamed.strIcon, ",1");
}

// Bytes that are not UTF-8 cannot be shown as they are; a field left alone keeps them.
TEST_F(SheetsTest, EditingOneFieldKeepsTheBytesOfTheOthers) {
  // The byte E9 is a Latin-1 "é" and not valid UTF-8 in these places. A hex escape runs on while
  // hex digits follow, so these texts work because the next characters are ".", "p" and "t"; a
  // letter from a to f there would be swallowed.
  CONN_PROFILE p = BobsProfile("Caf\xe9", "h\xe9.example", "pw");
  p.strRemoteDir = "/d\xe9p\xf4t";
  ASSERT_EQ(WriteProfile(p), 1);
  WhenModal([](QWidget& w) {
    Type(w, 1077, QStringLiteral("/home/bob/t\u00e9l\u00e9"));
    Click(w, IDOK);
  });
  ASSERT_EQ(EditProfileProperties(nullptr, p.strName), 1);
  // A changed name would have added a second section, as in the renaming test. One section shows
  // that the name, too, kept its original bytes on its way through the sheet.
  ASSERT_EQ(ReadProfileFolder().size(), 1u);
  CONN_PROFILE saved = ReadProfile(p.strName);
  EXPECT_EQ(saved.strHost, p.strHost);
  EXPECT_EQ(saved.strRemoteDir, p.strRemoteDir);
  // U+00E9 becomes the two bytes C3 A9, so the typed field is UTF-8 while the untouched ones in
  // the same profile keep their single-byte letters.
  EXPECT_EQ(saved.strLocalDir, "/home/bob/t\xc3\xa9l\xc3\xa9") << "typed text goes as UTF-8";
}

TEST_F(SheetsTest, ConnectTimeSheetUsesItsEditsForThisConnectionOnly) {
  CONN_PROFILE p = BobsProfile("Site", "a.example");
  p.strLocalDir = "/from/file";
  ASSERT_EQ(WriteProfile(p), 1);  // no password saved: asks before connecting
  // The whole text is kept so that the comparison below catches any change to the file, not just
  // one in the fields edited here.
  const std::string before = ProfileFileText();
  CFtpSession session(host_);
  std::string localDir;
  CONN_PROFILE got;
  WhenModal([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Connection Wizard Profile"));
    EXPECT_EQ(Control<QPushButton>(&w, IDOK)->text(), QStringLiteral("Connect"));
    Type(w, 1070, QStringLiteral("typed"));
    Type(w, 1077, QStringLiteral("/typed/dir"));
    Click(w, 1015);
    Click(w, IDOK);
  });
  ASSERT_TRUE(ConfirmProfileBeforeConnect(nullptr, "Site", got, session, localDir));
  EXPECT_EQ(got.strPassword, "typed");
  EXPECT_EQ(localDir, "/typed/dir");
  // Box 1015 is the firewall box, and its state reaches the session options as useGateway.
  EXPECT_TRUE(ProfileConnectionOptions(got, "Site").useGateway);
  EXPECT_EQ(ProfileConnectionOptions(got, "Site").password, "typed");
  EXPECT_EQ(ProfileFileText(), before);

  // The second run cancels, yet got and localDir are filled again from the file: the folder is
  // "/from/file" and the firewall is off. The edits of the first run have not lasted beyond their
  // connection.
  WhenModal([](QWidget& w) { Click(w, IDCANCEL); });
  EXPECT_FALSE(ConfirmProfileBeforeConnect(nullptr, "Site", got, session, localDir));
  EXPECT_EQ(localDir, "/from/file");
  EXPECT_FALSE(ProfileConnectionOptions(got, "Site").useGateway);
}

// The "Data Connection:" box of the profile sheets: the stored PASV opens it, a choice is saved
// as PASV (the Preferences choice as no key at all), and the connect-time sheet and Open
// Connection hand their choice to the session.
TEST_F(SheetsTest, DataConnectionChoiceIsStoredAndReachesTheSession) {
  CONN_PROFILE p = BobsProfile("Nat", "a.example", "pw");
  p.strPasv = "ACTIVE";
  ASSERT_EQ(WriteProfile(p), 1);
  EXPECT_NE(ProfileFileText().find("PASV=ACTIVE"), std::string::npos) << ProfileFileText();
  WhenModal([](QWidget& w) {
    auto* box = Control<QComboBox>(&w, 1151);
    EXPECT_EQ(box->currentText(), QStringLiteral("Active"));
    // The box's rows are 0 for AUTO, 1 for ACTIVE and 2 for PASSIVE. The profile goes from ACTIVE
    // to PASSIVE here and to AUTO in the next edit.
    box->setCurrentIndex(2);
    Click(w, IDOK);
  });
  ASSERT_EQ(EditProfileProperties(nullptr, "Nat"), 1);
  EXPECT_EQ(ReadProfile("Nat").strPasv, "PASSIVE");
  WhenModal([](QWidget& w) {
    Control<QComboBox>(&w, 1151)->setCurrentIndex(0);
    Click(w, IDOK);
  });
  ASSERT_EQ(EditProfileProperties(nullptr, "Nat"), 1);
  // The key is gone from the file after this edit, as the next line checks, so reading a profile
  // without it has to give "AUTO".
  EXPECT_EQ(ReadProfile("Nat").strPasv, "AUTO");
  EXPECT_EQ(ProfileFileText().find("PASV"), std::string::npos) << ProfileFileText();

  CFtpSession session(host_);
  std::string localDir;
  CONN_PROFILE got;
  // The mode a session given these options opens its data connections in.
  auto modeOf = [&](const ConnectionOptions& options) {
    // Each question gets its own session, so a mode set for one set of options cannot carry over
    // to the next.
    CFtpSession s(host_);
    s.UseDataMode(options.dataMode, {});
    return s.DataModeInForce();
  };
  // The stored profile is now AUTO, so the preference decides: 0 gives Active and 1 gives Passive.
  // No sheet is answered here, since the password is saved and the profile connects without one.
  for (int preference : {0, 1}) {
    ProgramSettings().bPassive = preference;
    ASSERT_TRUE(ConfirmProfileBeforeConnect(nullptr, "Nat", got, session, localDir));
    EXPECT_EQ(modeOf(ProfileConnectionOptions(got, "Nat")),
              preference ? DataMode::Passive : DataMode::Active);
  }
  p.strPasv = "PASSIVE";
  ASSERT_EQ(WriteProfile(p), 1);
  ASSERT_TRUE(ConfirmProfileBeforeConnect(nullptr, "Nat", got, session, localDir));
  EXPECT_EQ(modeOf(ProfileConnectionOptions(got, "Nat")), DataMode::Passive);

  OPEN_CONNECTION result;
  WhenModal([](QWidget& w) {
    auto* box = Control<QComboBox>(&w, 1151);
    EXPECT_EQ(box->currentIndex(), 0);
    box->setCurrentIndex(1);
    Click(w, IDOK);
  });
  ASSERT_TRUE(RunOpenConnection(nullptr, session, result));
  EXPECT_EQ(result.strPasv, "ACTIVE");
  // The loop above left the preference at passive, so Active can only come from the row chosen in
  // the sheet.
  EXPECT_EQ(modeOf(OpenConnectionOptions(result)), DataMode::Active);
}

TEST_F(SheetsTest, ProfileWithEverythingSavedConnectsWithoutASheet) {
  CONN_PROFILE p = BobsProfile("Ready", "a.example", "pw");
  p.bFirewall = true;
  ASSERT_EQ(WriteProfile(p), 1);
  CFtpSession session(host_);
  // The preset "x" shows that the folder is really set: a profile without a local folder must give
  // an empty string, not leave the caller's old value.
  std::string localDir = "x";
  CONN_PROFILE got;
  // No answer is set up with WhenModal, because no sheet may appear when the password is saved and
  // no prompt is asked for.
  ASSERT_TRUE(ConfirmProfileBeforeConnect(nullptr, "Ready", got, session, localDir));
  EXPECT_EQ(got.strPassword, "pw");
  EXPECT_TRUE(ProfileConnectionOptions(got, "Ready").useGateway);
  EXPECT_EQ(localDir, "");
}

TEST_F(SheetsTest, OpenConnectionOpensWithTheHistoryAndStoresWhatConnects) {
  SetUserValue(kHistoryKey, "HOSTNAME", "old.example");
  SetUserValue(kHistoryKey, "USERID", "bob");
  // The encoding takes the user name as well as the password, so the USERID stored above must be
  // the same "bob" for the sheet to show "pw1".
  SetUserValue(kHistoryKey, "PASSWD", EncodePassword("bob", "pw1"));
  SetUserValue(kHistoryKey, "REMOTEDIR", "/old");
  SetUserValue(kHistoryKey, "FIREWALL", "0");
  CFtpSession session(host_);
  // An abort left over from earlier must not stop the new connection; the check after
  // RunOpenConnection expects the request to be cleared.
  session.RequestAbort();
  OPEN_CONNECTION result;
  WhenModal([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Connection Profile"));
    EXPECT_EQ(Control<QPushButton>(&w, IDOK)->text(), QStringLiteral("Connect"));
    EXPECT_EQ(Text(Control<QLineEdit>(&w, 1001)), "old.example");
    EXPECT_EQ(Text(Control<QLineEdit>(&w, 1002)), "bob");
    EXPECT_EQ(Text(Control<QLineEdit>(&w, 1027)), "pw1");
    EXPECT_EQ(Control<QLineEdit>(&w, 1027)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Text(Control<QLineEdit>(&w, 1029)), "/old");
    // There is no stored value for this box. It opens checked because the history holds a
    // password, and the next test shows it unchecked when PASSWD is empty.
    EXPECT_TRUE(Control<QCheckBox>(&w, 1031)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(&w, 1014)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(&w, 1030)->isChecked());
    Type(w, 1001, QStringLiteral("new.example"));
    Type(w, 1027, QStringLiteral("pw2"));
    // On this page 1014 is the firewall box, whereas on the wizard page it is the prompt box and
    // 1015 is the firewall. The click turns the stored "0" into "1".
    Click(w, 1014);
    Click(w, IDOK);
  });
  ASSERT_TRUE(RunOpenConnection(nullptr, session, result));
  EXPECT_FALSE(session.AbortRequested());
  EXPECT_TRUE(OpenConnectionOptions(result).useGateway);
  EXPECT_EQ(result.strHost, "new.example");
  EXPECT_EQ(result.strUser, "bob");
  EXPECT_EQ(result.strPassword, "pw2");
  EXPECT_EQ(result.strRemoteDir, "/old");
  std::vector<plat::RegValue> values;
  ASSERT_TRUE(Reg().EnumValues(plat::RegistryRoot::CurrentUser, kHistoryKey, &values));
  // Values are compared in order. Writing to a name that exists keeps its place, so the order is
  // that of the SetUserValue calls above, not the order a fresh key gets in the next test.
  const std::vector<plat::RegValue> expected = {{"HOSTNAME", "new.example"},
                                                {"USERID", "bob"},
                                                {"PASSWD", EncodePassword("bob", "pw2")},
                                                {"REMOTEDIR", "/old"},
                                                {"FIREWALL", "1"}};
  EXPECT_EQ(values, expected) << "replaced in place, password encoded";
}

TEST_F(SheetsTest, OpenConnectionWithoutSavePasswordStoresNoneAndReopensEmpty) {
  CFtpSession session(host_);
  OPEN_CONNECTION result;
  WhenModal([](QWidget& w) {
    Type(w, 1001, QStringLiteral("h.example"));
    Type(w, 1002, QStringLiteral("bob"));
    Type(w, 1027, QStringLiteral("pw"));
    Click(w, IDOK);
  });
  ASSERT_TRUE(RunOpenConnection(nullptr, session, result));
  EXPECT_EQ(result.strPassword, "pw");
  // Empty text alone could also mean that the value is absent. The count of five and the name list
  // below show that PASSWD is written, with nothing in it.
  EXPECT_EQ(UserValue(kHistoryKey, "PASSWD"), "");
  EXPECT_EQ(UserValue(kHistoryKey, "FIREWALL"), "0");
  std::vector<plat::RegValue> values;
  ASSERT_TRUE(Reg().EnumValues(plat::RegistryRoot::CurrentUser, kHistoryKey, &values));
  // An ASSERT, because the loop below indexes five entries and would read past the end of a
  // shorter list.
  ASSERT_EQ(values.size(), 5u);
  const char* order[] = {"FIREWALL", "HOSTNAME", "USERID", "REMOTEDIR", "PASSWD"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i].name, order[i]);

  OPEN_CONNECTION again = ReadConnectionHistory();
  EXPECT_EQ(again.strHost, "h.example");
  EXPECT_EQ(again.strPassword, "");
  EXPECT_FALSE(again.bSavePassword);
}

TEST_F(SheetsTest, HistoryOfAnAnonymousLoginOpensWithTheAddressShown) {
  SetUserValue(kHistoryKey, "USERID", "anonymous");
  SetUserValue(kHistoryKey, "PASSWD", "old@example.org");
  SetUserValue(kHistoryKey, "FIREWALL", "yes");
  CProfileProp sheet(ReadConnectionHistory());
  EXPECT_TRUE(Control<QCheckBox>(&sheet, 1030)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(&sheet, 1014)->isChecked()) << "set unless the data holds 0";
  EXPECT_EQ(Text(Control<QLineEdit>(&sheet, 1027)), "me@example.org");
  EXPECT_EQ(Control<QLineEdit>(&sheet, 1027)->echoMode(), QLineEdit::Normal);
  ASSERT_NE(sheet.ApplyButton(), nullptr);
  EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
}

TEST_F(SheetsTest, OpenConnectionWithoutAHistoryKeyCreatesNoneAndStillConnects) {
  // The key exists after SetUp, so it is deleted to get a user without one. The sheet must then
  // open empty, connect, and not create the key by saving.
  ASSERT_TRUE(Reg().DeleteKey(plat::RegistryRoot::CurrentUser, kHistoryKey));
  CFtpSession session(host_);
  OPEN_CONNECTION result;
  WhenModal([](QWidget& w) {
    EXPECT_EQ(Text(Control<QLineEdit>(&w, 1001)), "");
    Type(w, 1001, QStringLiteral("h.example"));
    Click(w, IDOK);
  });
  ASSERT_TRUE(RunOpenConnection(nullptr, session, result));
  EXPECT_EQ(result.strHost, "h.example");
  EXPECT_FALSE(Reg().KeyExists(plat::RegistryRoot::CurrentUser, kHistoryKey));

  WhenModal([](QWidget& w) { Click(w, IDCANCEL); });
  EXPECT_FALSE(RunOpenConnection(nullptr, session, result));
}

TEST_F(SheetsTest, IconSelectionListsEveryIconOfTheFileAndReportsTheChoice) {
  const std::string program = ProgramSettings().strProgramDir + "Ferrow.exe";
  CIconSelectDlg dlg(program);
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Icon Selection"));
  EXPECT_EQ(Text(Control<QLineEdit>(&dlg, 1052)), program);
  EXPECT_TRUE(Control<QLineEdit>(&dlg, 1052)->isReadOnly());
  QListWidget* list = dlg.IconList();
  ASSERT_EQ(list->count(), static_cast<int>(ProgramIconOrder().size()));
  for (int i = 0; i < list->count(); ++i) EXPECT_EQ(list->item(i)->text(), QString::number(i));
  EXPECT_EQ(list->viewMode(), QListView::IconMode);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);

  // OK without a selection still returns IDOK, with an index of -1. A caller has to check the
  // index as well as the result before it takes an icon.
  EXPECT_EQ(RunModal<CIconSelectDlg>(dlg, [](CIconSelectDlg& d) { Click(d, IDOK); }), IDOK);
  EXPECT_EQ(dlg.SelectedIndex(), -1) << "nothing selected";

  CIconSelectDlg other(program);
  other.SetFileChooser([this](QWidget*) { return (dir_ / "missing.ico").string(); });
  EXPECT_EQ(RunModal<CIconSelectDlg>(other,
                                     [](CIconSelectDlg& d) {
                                       // The chooser is set but the browse button is not pressed,
                                       // so the file name stays that of the program and only the
                                       // row changes.
                                       d.IconList()->setCurrentRow(2);
                                       Click(d, IDOK);
                                     }),
            IDOK);
  EXPECT_EQ(other.SelectedIndex(), 2);
  EXPECT_EQ(other.FileName(), program);
  other.SetFileChooser([this](QWidget*) { return (dir_ / "missing.ico").string(); });
  // Browsing works on the dialog after it has closed, since click() needs no visible window. The
  // chosen file does not exist, and the old icons must not remain in the list.
  Click(other, 1064);
  EXPECT_EQ(other.IconList()->count(), 0) << "a file without icons gives an empty list";
}

// A program whose second icon group names one image 65,535 times: browsing to it lists the
// real icon before it and stops there, without building the gigabyte that group stands for.
TEST_F(SheetsTest, IconSelectionListsNoIconPastTheBounds) {
  const std::string program = (dir_ / "crafted.exe").string();
  // The first group names image 0 once, the second names image 1 65,535 times. At 64 by 64 pixels
  // of 4 bytes that is 16,384 bytes each, about 1.07 billion in all. The temporary stream closes
  // at the end of this statement, so the file is complete before the dialog reads it.
  std::ofstream(program, std::ios::binary) << petest::BuildPeGroups(
      {{32, 0xFF00FF00}, {64, 0xFFFF0000}}, {{0}, std::vector<std::size_t>(65535, 1)});
  CIconSelectDlg dlg(program);
  EXPECT_EQ(dlg.IconList()->count(), 1);
  // Asking for the second icon directly, without the dialog, must be refused as well; the index
  // counts from 0.
  EXPECT_TRUE(LoadIconRef(program + ",1").isNull());
}

TEST_F(SheetsTest, ChangeIconTakesTheChosenIconAndCancelKeepsTheOld) {
  CONN_PROFILE fresh;
  fresh.strIcon = kNewProfileIcon;
  CConprof page(fresh);
  WhenModal([](QWidget& w) {
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Icon Selection"));
    Control<QListWidget>(&w, 1133)->setCurrentRow(3);
    Click(w, IDOK);
  });
  // This click returns once the icon dialog has been answered, so the page's profile can be read
  // straight after it. Row 3 becomes the suffix ",3" behind the program's path.
  Click(page, 1064);
  const std::string expected = ProgramSettings().strProgramDir + "Ferrow.exe,3";
  EXPECT_EQ(page.Profile().strIcon, expected);
  EXPECT_FALSE(page.ShownIcon().isNull());

  // Cancel comes first, then OK with no row selected, which gives the index -1. Both must leave
  // the icon chosen above as it is.
  for (bool ok : {false, true}) {
    WhenModal([ok](QWidget& w) { Click(w, ok ? IDOK : IDCANCEL); });  // nothing selected
    Click(page, 1064);
    EXPECT_EQ(page.Profile().strIcon, expected) << ok;
  }
}

}  // namespace
