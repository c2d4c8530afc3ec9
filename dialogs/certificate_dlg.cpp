/*
 * Shows a certificate and turns the button pressed into a CertificateAnswer. The constructor
 * builds everything from the CertificateInfo; a non-empty knownSha256 switches to the form for a
 * changed certificate, with another heading, bold type and one more row. The two connecting
 * buttons close with codes of their own, which Ask translates after DoModal returns.
 */
#include "dialogs/certificate_dlg.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The text comes partly from the server's certificate, so it is set as plain text: QLabel would
// otherwise render markup found in it. It can be selected, so that a fingerprint can be copied and
// compared.
QLabel* Field(const std::string& text, const char* id, QWidget* parent) {
  auto* label = new QLabel(DisplayText(text), parent);
  label->setObjectName(QString::fromLatin1(id));
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setWordWrap(true);
  return label;
}

}  // namespace

CCertificateDlg::CCertificateDlg(const CertificateInfo& info, QWidget* parent)
    : CFerrowDialog(0, parent) {
  setWindowTitle(QStringLiteral("Server Certificate"));
  const std::string where = info.host + ":" + std::to_string(info.port);
  // Empty means no earlier certificate is known for this host; info.problem then gives the reason
  // in the heading.
  const bool changed = !info.knownSha256.empty();
  const std::string heading =
      changed ? "WARNING: the certificate of " + where +
                    " has CHANGED since you trusted it. Someone may be between you and the "
                    "server. Connect only if you know why it changed."
              : "The certificate of " + where + " is not trusted: " + info.problem + ".";
  QLabel* top = Field(heading, "1160", this);
  if (changed) top->setStyleSheet(QStringLiteral("font-weight: bold"));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Subject:"), Field(info.subject, "1161", this));
  form->addRow(QStringLiteral("Issuer:"), Field(info.issuer, "1162", this));
  form->addRow(QStringLiteral("Valid from:"), Field(info.validFrom, "1163", this));
  form->addRow(QStringLiteral("Valid until:"), Field(info.validUntil, "1164", this));
  form->addRow(QStringLiteral("SHA-256 fingerprint:"), Field(info.sha256, "1165", this));
  // Puts the old fingerprint right below the new one for comparison.
  if (changed)
    form->addRow(QStringLiteral("Trusted before:"), Field(info.knownSha256, "1166", this));

  QPushButton* once = MakeButton(QStringLiteral("Connect once"), kConnectOnce);
  QPushButton* always = MakeButton(QStringLiteral("Always trust this certificate"), kAlwaysTrust);
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL, true);
  connect(once, &QPushButton::clicked, this, [this] { done(kConnectOnce); });
  connect(always, &QPushButton::clicked, this, [this] { done(kAlwaysTrust); });
  connect(cancel, &QPushButton::clicked, this, &CFerrowDialog::reject);
  // Space presses the button that has the focus, so the focus must not start on a connecting
  // button.
  cancel->setFocus();

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(top);
  layout->addLayout(form);
  layout->addLayout(ButtonRow({once, always, cancel}, false));
}

CertificateAnswer CCertificateDlg::Ask() {
  switch (DoModal()) {
    case kConnectOnce:
      return CertificateAnswer::ConnectOnce;
    case kAlwaysTrust:
      return CertificateAnswer::AlwaysTrust;
    // Whatever is not one of the two explicit consents, such as Escape or closing the window,
    // counts as a refusal.
    default:
      return CertificateAnswer::Cancel;
  }
}
