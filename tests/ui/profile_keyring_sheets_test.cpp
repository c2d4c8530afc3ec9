// The profile sheets and the view with a real keyring (gnome-keyring-daemon on a private
// session bus): a profile whose password only the keyring holds connects to pyftpdlib without
// asking, a rename in Properties takes the saved password along, and what a locked keyring
// could not do reaches the status bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include "ftp/ftp_session.h"
#include "platform/files.h"
#include "profiles/profile_sheets.h"
#include "tests/profiles/keyring_session.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_host.h"
#include "tests/ui/sheets_env.h"
#include "tests/ui/ui_test_util.h"
#include "tests/ui/view_cmd_env.h"

namespace {

using ferrow_test::ItemsOf;
using ferrow_test::StoredSecret;
using uitest::Control;
using uitest::WhenModal;

// Runs the profile sheets and the connect command while a real keyring holds the passwords, then
// looks at the stored secret, the profile file and the host's status lines. KeyringSheetsTest
// needs no server and uses a scripted host, while KeyringConnectTest adds a real FTP server and a
// view. Both fixtures own a keyring session and check it before they build their environment. A
// sheet blocks until it is closed, so its clicks are handed to WhenModal before the call that
// opens it.
class KeyringSheetsTest : public ::testing::Test, public sheetstest::SheetEnv {
 protected:
  void SetUp() override {
    if (keyring_.repeated()) GTEST_SKIP() << keyring_.why();
    ASSERT_TRUE(keyring_.ready()) << keyring_.why();
    SetUpEnv();
  }
  void TearDown() override { TearDownEnv(); }

  static CONN_PROFILE Bob(const std::string& name) {
    CONN_PROFILE p;
    p.strName = name;
    p.strHost = "h.example";
    p.strUser = "bob";
    p.strPassword = "pw";
    p.bSavePassword = true;
    return p;
  }
  // Looks for the exact text among all the lines pane 0 received, so other status texts before or
  // after it do not matter.
  static bool HasStatus(const ScriptedHost& host, const std::string& text) {
    for (const std::string& s : host.status[0])
      if (s == text) return true;
    return false;
  }

  ferrow_test::KeyringSession keyring_;
  ScriptedHost host_;
};

TEST_F(KeyringSheetsTest, RenameInPropertiesTakesThePasswordAlong) {
  ASSERT_EQ(WriteProfile(Bob("Old")), 1);
  ASSERT_EQ(StoredSecret("Old", "h.example", "bob"), "pw");
  WhenModal([](QWidget& w) {
    EXPECT_EQ(sheetstest::Text(Control<QLineEdit>(&w, 1070)), "pw");
    Control<QLineEdit>(&w, 1063)->setText(QStringLiteral("New"));
    Control<QAbstractButton>(&w, IDOK)->click();
  });
  ASSERT_EQ(EditProfileProperties(nullptr, "Old", &host_), 1);
  EXPECT_EQ(StoredSecret("New", "h.example", "bob"), "pw");
  // The name is part of the key a secret is stored under, so a rename has to move it: "New" has
  // the password and nothing may stay behind under "Old".
  EXPECT_EQ(ItemsOf("Old"), "");
  EXPECT_EQ(ProfileFileText().find("PASSWORD"), std::string::npos) << ProfileFileText();
  EXPECT_TRUE(ReadProfileForConnect("Old").bPrompt);
  EXPECT_TRUE(host_.status[0].empty());
}

TEST_F(KeyringSheetsTest, LockedKeyringIsToldInTheStatusBar) {
  ASSERT_EQ(WriteProfile(Bob("Site")), 1);
  // Locked only after the write, so the password is in the keyring but cannot be read from there.
  ASSERT_TRUE(keyring_.Lock());

  CFtpSession session(host_);
  CONN_PROFILE profile;
  std::string localDir;
  WhenModal([](QWidget& w) {
    // No password to connect with: the sheet asks, with an empty field.
    EXPECT_EQ(sheetstest::Text(Control<QLineEdit>(&w, 1070)), "");
    Control<QAbstractButton>(&w, IDCANCEL)->click();
  });
  EXPECT_FALSE(ConfirmProfileBeforeConnect(nullptr, "Site", profile, session, localDir));
  EXPECT_TRUE(
      HasStatus(host_, "The saved password of \"Site\" could not be read: the keyring is locked."));

  WhenModal([](QWidget& w) {
    Control<QLineEdit>(&w, 1063)->setText(QStringLiteral("Other"));
    Control<QLineEdit>(&w, 1070)->setText(QStringLiteral("abc"));
    Control<QAbstractButton>(&w, IDOK)->click();
  });
  ASSERT_EQ(EditProfileProperties(nullptr, "Site", &host_), 1);
  EXPECT_TRUE(HasStatus(
      host_, "The password of \"Other\" is kept in the profile file: the keyring is locked."));
  // With the keyring locked, the newly typed password goes to the profile file instead, and the
  // status line above says so.
  EXPECT_NE(ProfileFileText().find("PASSWORD=616365"), std::string::npos) << ProfileFileText();
}

class KeyringConnectTest : public testsupport::RealServerTest, public viewcmd::Env {
 protected:
  void SetUp() override {
    if (keyring_.repeated()) GTEST_SKIP() << keyring_.why();
    ASSERT_TRUE(keyring_.ready()) << keyring_.why();
    RealServerTest::SetUp();
    // A skip or fatal failure inside the base SetUp only leaves that function, so it has to be
    // asked for here before the environment is built.
    if (IsSkipped() || HasFatalFailure()) return;
    SetUpEnv();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a skipped or failed SetUp; without a session there is
    // nothing to take down.
    if (session_) TearDownEnv();
  }
  ferrow_test::KeyringSession keyring_;
};

TEST_F(KeyringConnectTest, ProfileWithItsPasswordInTheKeyringConnectsWithoutAsking) {
  server().writeFile("docs/a.txt", "hello");
  const std::string host = "127.0.0.1:" + std::to_string(server().port());
  WriteLocalProfile("Local", host, server().user(), server().password(), "/docs");
  ASSERT_EQ(StoredSecret("Local", host, server().user()), server().password());
  std::string file;
  ASSERT_TRUE(plat::ReadWholeFile(ProgramSettings().strProfileIndex, &file));
  // With no password in the file, a login without a question can only have used the keyring.
  ASSERT_EQ(file.find("PASSWORD"), std::string::npos) << file;
  MakeView();

  // A sheet asking for the password would be a failure: it is noted and closed.
  bool asked = false;
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [&asked] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      asked = true;
      dialog->reject();
    }
  });
  // OpenProfile would block in a sheet, but the sheet's own event loop still runs this timer, so
  // the test fails instead of hanging.
  guard.start(50);
  Commands().OpenProfile("Local");
  guard.stop();
  EXPECT_FALSE(asked);
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(Names(), std::vector<std::string>{"a.txt"});
}

}  // namespace
