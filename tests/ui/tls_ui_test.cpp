// What a person sees of encrypted sessions: the certificate dialog, the lock in the status
// bar, the "Encryption:" box of the profile sheets and Open Connection, and a new profile
// opened against a server that takes only TLS.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <iterator>

#include "app/main_frame.h"
#include "app/qt_session_host.h"
#include "dialogs/certificate_dlg.h"
#include "profiles/profile_sheets.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_host.h"
#include "tests/ui/sheets_env.h"
#include "tests/ui/ui_test_util.h"
#include "tests/ui/view_cmd_env.h"
#include "view/view_transfers.h"

using uitest::Control;
using uitest::RunModal;
using uitest::WhenModal;

namespace {

void Click(QWidget& w, int id) {
  auto* button = Control<QAbstractButton>(&w, id);
  ASSERT_NE(button, nullptr) << id;
  button->click();
}

CertificateInfo SampleCertificate() {
  CertificateInfo info;
  info.host = "ftp.example.org";
  info.port = 21;
  info.subject = "CN=ftp.example.org";
  info.issuer = "CN=Example Issuer";
  info.validFrom = "Dec 24 00:00:00 2026 GMT";
  info.validUntil = "Dec 26 00:00:00 2026 GMT";
  info.sha256 = SpacedFingerprint(std::string(64, 'A'));
  info.problem = "self-signed certificate";
  return info;
}

enum class Press { Once, Always, Cancel, Enter, Escape };
struct AnswerCase {
  Press press;
  CertificateAnswer answer;
};

// Every way out of the dialog gives its answer; Enter, with the focus where the dialog put it,
// is Cancel: nobody trusts a certificate by pressing Enter.
TEST(CertificateDialog, ShowsTheCertificateAndAnswers) {
  const AnswerCase cases[] = {{Press::Once, CertificateAnswer::ConnectOnce},
                              {Press::Always, CertificateAnswer::AlwaysTrust},
                              {Press::Cancel, CertificateAnswer::Cancel},
                              {Press::Enter, CertificateAnswer::Cancel},
                              {Press::Escape, CertificateAnswer::Cancel}};
  for (const AnswerCase& c : cases) {
    CCertificateDlg dlg(SampleCertificate());
    CertificateAnswer got = CertificateAnswer::ConnectOnce;
    QTimer::singleShot(0, &dlg, [&] {
      EXPECT_EQ(Control<QLabel>(&dlg, 1161)->text(), QStringLiteral("CN=ftp.example.org"));
      EXPECT_EQ(Control<QLabel>(&dlg, 1162)->text(), QStringLiteral("CN=Example Issuer"));
      EXPECT_EQ(Control<QLabel>(&dlg, 1163)->text(), QStringLiteral("Dec 24 00:00:00 2026 GMT"));
      EXPECT_EQ(Control<QLabel>(&dlg, 1164)->text(), QStringLiteral("Dec 26 00:00:00 2026 GMT"));
      EXPECT_EQ(Control<QLabel>(&dlg, 1165)->text().toStdString(), SampleCertificate().sha256);
      EXPECT_TRUE(Control<QPushButton>(&dlg, IDCANCEL)->isDefault());
      QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget()
                       : dlg.focusWidget()         ? dlg.focusWidget()
                                                   : &dlg;
      switch (c.press) {
        case Press::Once:
          Control<QPushButton>(&dlg, CCertificateDlg::kConnectOnce)->click();
          break;
        case Press::Always:
          Control<QPushButton>(&dlg, CCertificateDlg::kAlwaysTrust)->click();
          break;
        case Press::Cancel:
          Control<QPushButton>(&dlg, IDCANCEL)->click();
          break;
        case Press::Enter:
          QTest::keyClick(focus, Qt::Key_Return);
          break;
        case Press::Escape:
          QTest::keyClick(focus, Qt::Key_Escape);
          break;
      }
    });
    QTimer::singleShot(5000, &dlg, [&] { dlg.reject(); });
    got = dlg.Ask();
    EXPECT_EQ(got, c.answer) << static_cast<int>(c.press);
  }
}

// A certificate that replaced a trusted one says so before anything else and shows both.
TEST(CertificateDialog, ChangedCertificateWarns) {
  CertificateInfo info = SampleCertificate();
  info.knownSha256 = SpacedFingerprint(std::string(64, 'B'));
  CCertificateDlg dlg(info);
  const QString heading = Control<QLabel>(&dlg, 1160)->text();
  EXPECT_TRUE(heading.contains(QStringLiteral("CHANGED"))) << heading.toStdString();
  EXPECT_TRUE(heading.contains(QStringLiteral("ftp.example.org:21")));
  EXPECT_EQ(Control<QLabel>(&dlg, 1166)->text().toStdString(), info.knownSha256);
  CCertificateDlg fresh(SampleCertificate());
  EXPECT_EQ(Control<QLabel>(&fresh, 1166), nullptr);
  EXPECT_FALSE(Control<QLabel>(&fresh, 1160)->text().contains(QStringLiteral("CHANGED")));
}

// The lock and the version stand in the status bar only while the session is encrypted.
TEST(EncryptionStatus, LockAndVersionWhileEncrypted) {
  CMainFrame frame;
  CQtSessionHost host;
  host.Attach(&frame);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  auto* lock = frame.statusBar()->findChild<QLabel*>(QStringLiteral("lock"));
  auto* version = frame.statusBar()->findChild<QLabel*>(QStringLiteral("encryption"));
  ASSERT_NE(lock, nullptr);
  ASSERT_NE(version, nullptr);
  EXPECT_FALSE(lock->isVisible());
  EXPECT_FALSE(version->isVisible());
  static_cast<ISessionHost&>(host).Encryption("TLS 1.3");
  EXPECT_TRUE(lock->isVisible());
  EXPECT_TRUE(version->isVisible());
  EXPECT_EQ(version->text(), QStringLiteral("TLS 1.3"));
  static_cast<ISessionHost&>(host).Encryption("");
  EXPECT_FALSE(lock->isVisible());
  EXPECT_FALSE(version->isVisible());
  host.Attach(nullptr);
}

class EncryptionSheetsTest : public ::testing::Test, public sheetstest::SheetEnv {
 protected:
  void SetUp() override { SetUpEnv(); }
  void TearDown() override { TearDownEnv(); }
  ScriptedHost host_;
};

// The profile's "TLS" key opens the box; a choice is saved as the key ("Use explicit TLS if
// available" as no key at all), and Open Connection starts with the default and hands its
// choice on.
TEST_F(EncryptionSheetsTest, ChoiceIsStoredAsTheTlsKey) {
  CONN_PROFILE p;
  p.strName = "Sec";
  p.strHost = "a.example";
  p.strUser = "bob";
  p.strPassword = "pw";
  p.bSavePassword = true;
  EXPECT_EQ(p.strTls, "AUTO");
  p.strTls = "IMPLICIT";
  ASSERT_EQ(WriteProfile(p), 1);
  EXPECT_NE(ProfileFileText().find("TLS=IMPLICIT"), std::string::npos) << ProfileFileText();
  const std::pair<int, const char*> choices[] = {{1, "REQUIRE"}, {3, "PLAIN"}, {0, "AUTO"}};
  const char* shown = "Implicit TLS";
  for (const auto& [index, key] : choices) {
    WhenModal([index = index, shown](QWidget& w) {
      auto* box = Control<QComboBox>(&w, 1152);
      EXPECT_EQ(box->currentText(), QString::fromLatin1(shown));
      box->setCurrentIndex(index);
      Click(w, IDOK);
    });
    ASSERT_EQ(EditProfileProperties(nullptr, "Sec"), 1);
    EXPECT_EQ(ReadProfile("Sec").strTls, key);
    shown = index == 1 ? "Require explicit TLS" : index == 3 ? "Plain FTP (insecure)" : "";
  }
  EXPECT_EQ(ProfileFileText().find("TLS="), std::string::npos) << ProfileFileText();

  CFtpSession session(host_);
  OPEN_CONNECTION result;
  WhenModal([](QWidget& w) {
    auto* box = Control<QComboBox>(&w, 1152);
    EXPECT_EQ(box->currentText(), QStringLiteral("Use explicit TLS if available"));
    box->setCurrentIndex(1);
    Click(w, IDOK);
  });
  ASSERT_TRUE(RunOpenConnection(nullptr, session, result));
  EXPECT_EQ(result.strTls, "REQUIRE");
  EXPECT_EQ(OpenConnectionOptions(result).tls, TlsMode::Require);
}

// A new profile against a server that takes only TLS: nothing set by hand, the certificate
// is shown once and trusted, the folder is listed, and the profile remembers that it spoke TLS.
class ViewTlsTest : public ::testing::Test, public viewcmd::Env {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ferrow-cert-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    certDir_ = pattern;
    server_ = testsupport::startTlsServerForTest(testsupport::ServerKind::Vsftpd, certDir_, &tls_);
    if (!server_) return;
    SetUpEnv();
    ProgramSettings().strEmail = "guest@example.org";
    WriteLocalProfile("Safe", "127.0.0.1:" + std::to_string(server_->port()), server_->user(),
                      "guest@example.org", server_->uploadDir());
    MakeView();
  }
  void TearDown() override {
    if (session_) TearDownEnv();
    server_.reset();
    std::filesystem::remove_all(certDir_);
  }
  std::filesystem::path certDir_;
  testsupport::TlsOptions tls_;
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

TEST_F(ViewTlsTest, NewProfileConnectsToATlsOnlyServerOnceTrusted) {
  if (!server_) return;
  server_->writeFile("pub/seen.txt", "x");
  host_.certificateAnswers = {CertificateAnswer::AlwaysTrust};
  Commands().OpenProfile("Safe");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(Names(), std::vector<std::string>{"seen.txt"});
  ASSERT_EQ(host_.certificates.size(), 1u);
  EXPECT_EQ(host_.certificates[0].sha256, tls_.certificate.sha256);
  EXPECT_EQ(host_.encryption.back().rfind("TLS 1.", 0), 0u);
  EXPECT_TRUE(ReadProfile("Safe").bTlsSeen);

  session_->Quit();
  session_->m_bConnected = 0;
  Commands().OpenProfile("Safe");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(Names(), std::vector<std::string>{"seen.txt"});
  EXPECT_EQ(host_.certificates.size(), 1u) << "trusted once is trusted";
}

}  // namespace

namespace {

// The window's own host asks with the dialog; "Always trust" connects, shows the lock, and the
// next connection does not ask again.
TEST_F(ViewTlsTest, TheWindowAsksWithTheDialogAndShowsTheLock) {
  if (!server_) return;
  CMainFrame frame;
  CQtSessionHost host;
  host.Attach(&frame);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  const std::string target = "127.0.0.1:" + std::to_string(server_->port());
  int asked = 0;
  for (int round = 0; round < 2; ++round) {
    CFtpSession session(host);
    session.UseTls("AUTO");
    if (round == 0) {
      WhenModal([&](QWidget& w) {
        ++asked;
        EXPECT_NE(qobject_cast<CCertificateDlg*>(&w), nullptr);
        EXPECT_EQ(Control<QLabel>(&w, 1165)->text().toStdString(), tls_.certificate.sha256);
        Control<QPushButton>(&w, CCertificateDlg::kAlwaysTrust)->click();
      });
    }
    ASSERT_EQ(session.ConnectSequence(target, server_->user(), "guest@example.org"), 0)
        << session.m_szLastError;
    EXPECT_TRUE(frame.EncryptionText().startsWith(QStringLiteral("TLS 1.")))
        << frame.EncryptionText().toStdString();
    session.Quit();
    EXPECT_EQ(frame.EncryptionText(), QString());
  }
  EXPECT_EQ(asked, 1);
  host.Attach(nullptr);
}

}  // namespace

namespace {

// A stored profile without any TLS key against pyftpdlib servers with TLS: the window's
// parallel transfers and servers whose TLS OpenSSL 3 refuses.
class ViewTlsSetupTest : public ::testing::Test, public viewcmd::Env {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ferrow-cert-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    certDir_ = pattern;
    std::string why;
    ASSERT_TRUE(testsupport::makeTestCertificate(certDir_, &tls_.certificate, &why)) << why;
    SetUpEnv();
  }
  void TearDown() override {
    TheTransferHooks() = TransferHooks{};
    if (session_) TearDownEnv();
    server_.reset();
    std::filesystem::remove_all(certDir_);
  }
  bool Start(const std::string& extraConfig = {}) {
    server_ = testsupport::startTlsServerForTest(testsupport::ServerKind::Pyftpdlib, certDir_,
                                                 &tls_, extraConfig);
    if (!server_) return false;
    WriteLocalProfile("Stored", server_->hostField(), server_->user(), server_->password(), "/");
    MakeView();
    return true;
  }
  std::filesystem::path certDir_;
  testsupport::TlsOptions tls_;
  std::unique_ptr<testsupport::RealFtpServer> server_;
};

// Several files downloaded at once from a server that takes only TLS: the certificate is
// asked for once, and every extra connection logs in over TLS with it.
TEST_F(ViewTlsSetupTest, ParallelDownloadUsesTlsOnEveryConnection) {
  if (!Start("hold_until_logins=2\n")) return;  // an extra session logs in for certain
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) {
    names.push_back("f" + std::to_string(i) + ".bin");
    server_->writeFile(names.back(), std::string(40000 + 991 * i, static_cast<char>('a' + i)));
  }
  ProgramSettings().nConnections = 3;
  host_.certificateAnswers = {CertificateAnswer::ConnectOnce};
  Commands().OpenProfile("Stored");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  Select(names);
  const std::filesystem::path target = certDir_ / "down";
  std::filesystem::create_directories(target);
  TheTransferHooks().chooseDownloadFolder = [&](QWidget*, const std::string&, const std::string&,
                                                const std::string&) {
    return std::optional<std::string>{target.string()};
  };
  OnDownload(View());
  for (int i = 0; i < 16; ++i) {
    std::ifstream in(target / names[i], std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(got == std::string(40000 + 991 * i, static_cast<char>('a' + i))) << names[i];
  }
  EXPECT_EQ(host_.certificates.size(), 1u);
  EXPECT_GE(server_->waitForLog("logged in", 3), 2) << server_->log();
  EXPECT_EQ(server_->log().find("SSL/TLS required"), std::string::npos) << server_->log();
}

// A server that speaks only TLS 1.0: the profile connects in clear, as it did before TLS, and
// the window says once why it is not encrypted.
TEST_F(ViewTlsSetupTest, Tls10OnlyServerConnectsInClear) {
  tls_.tls10Only = true;
  tls_.required = false;
  if (!Start()) return;
  server_->writeFile("seen.txt", "x");
  Commands().OpenProfile("Stored");
  ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
  EXPECT_EQ(Names(), std::vector<std::string>{"seen.txt"});
  EXPECT_EQ(std::count_if(host_.status[0].begin(), host_.status[0].end(),
                          [](const std::string& t) {
                            return t.find("TLS Handshake Failed") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(host_.status[0]);
  EXPECT_EQ(session_->EncryptionText(), "");
  EXPECT_FALSE(ReadProfile("Stored").bTlsSeen);
}

}  // namespace
