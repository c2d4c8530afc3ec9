// The certificate question in a real window: Enter, as a person presses it, never trusts a
// certificate; a click on "Always trust this certificate" does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "dialogs/certificate_dlg.h"
#include "ftp/tls.h"
#include "tests/xwindow/x_input.h"

namespace {

CertificateInfo Sample() {
  CertificateInfo info;
  info.host = "127.0.0.1";
  info.port = 990;
  info.subject = info.issuer = "CN=127.0.0.1";
  info.validFrom = "Dec 24 00:00:00 2026 GMT";
  info.validUntil = "Dec 26 00:00:00 2026 GMT";
  info.sha256 = SpacedFingerprint(std::string(64, 'C'));
  info.problem = "self-signed certificate";
  return info;
}

// Runs the dialog with act applied once it is shown and has the keyboard.
CertificateAnswer AskWith(const std::function<void(CCertificateDlg&)>& act) {
  CCertificateDlg dlg(Sample());
  QTimer::singleShot(0, &dlg, [&] {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_TRUE(xinput::Focus(dlg));
    act(dlg);
  });
  QTimer::singleShot(8000, &dlg, [&] {
    if (!dlg.isVisible()) return;
    ADD_FAILURE() << "the dialog stayed open";
    dlg.reject();
  });
  return dlg.Ask();
}

TEST(CertificateKeys, EnterCancelsAndAClickTrusts) {
  ASSERT_TRUE(xinput::Available());
  EXPECT_EQ(AskWith([](CCertificateDlg&) { xinput::Key("Return"); }), CertificateAnswer::Cancel);
  EXPECT_EQ(AskWith([](CCertificateDlg& dlg) {
              xinput::Click(*dlg.findChild<QPushButton*>(
                  QString::number(CCertificateDlg::kAlwaysTrust)));
            }),
            CertificateAnswer::AlwaysTrust);
  EXPECT_EQ(AskWith([](CCertificateDlg& dlg) {
              xinput::Click(*dlg.findChild<QPushButton*>(
                  QString::number(CCertificateDlg::kConnectOnce)));
            }),
            CertificateAnswer::ConnectOnce);
}

}  // namespace
