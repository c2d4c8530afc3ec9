/*
 * Shows a message that can be read but not edited above a fixed prompt, and only reports the
 * choice between OK and Cancel; the sending is left to the caller.
 */
#include "dialogs/unsupported_system_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

CUnsupportedSystemDlg::CUnsupportedSystemDlg(const std::string& message, QWidget* parent)
    : CFerrowDialog(269, parent) {
  setWindowTitle(QStringLiteral("System Not Supported."));
  auto* text = new QPlainTextEdit(DisplayText(message), this);
  text->setObjectName(QStringLiteral("1127"));
  text->setReadOnly(true);
  text->setMinimumSize(340, 90);
  auto* label = new QLabel(
      QStringLiteral("Press OK to transfer the requested information to Zelvane now."), this);

  QPushButton* ok = MakeButton(QStringLiteral("OK"), IDOK);
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL, true);
  connect(ok, &QPushButton::clicked, this, &CFerrowDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &CFerrowDialog::reject);

  auto* layout = new QVBoxLayout(this);
  // The stretch factor gives this field the extra height when the dialog grows, while the label
  // keeps its own.
  layout->addWidget(text, 1);
  layout->addWidget(label);
  layout->addLayout(ButtonRow({ok, cancel}, false));
}
