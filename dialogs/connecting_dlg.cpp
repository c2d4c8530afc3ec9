/*
 * Shows the progress of a connection attempt in a modeless window whose animation starts on
 * construction, and turns a dismissal into a flag for others to poll.
 */
#include "dialogs/connecting_dlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/animation_widget.h"

CConnectingDlg::CConnectingDlg(QWidget* parent) : CFerrowDialog(179, parent) {
  setWindowTitle(QStringLiteral("Connecting "));
  setModal(false);
  m_pAnimation = new CAnimationWidget(CAnimationWidget::kConnectAnimation, this);
  m_pAnimation->setObjectName(QStringLiteral("1185"));
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL, true);
  connect(cancel, &QPushButton::clicked, this, &CConnectingDlg::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pAnimation);
  layout->addLayout(ButtonRow({cancel}, true));
  setMinimumWidth(320);
  m_pAnimation->Play();
}

void CConnectingDlg::SetCaption(const std::string& text) {
  setWindowTitle(DisplayText(text));
}

// Skips the base version's done(), so no result code is set; hiding keeps this one instance ready
// for the next attempt.
void CConnectingDlg::reject() {
  m_bCancelled = true;
  hide();
}
