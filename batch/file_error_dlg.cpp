/*
 * Shows a batch's file error in a modal dialog and turns the way it was closed into a bool. The
 * button box's signals drive QDialog's accept and reject, and the result of exec() carries that
 * answer back to AskNextFile.
 */
#include "batch/file_error_dlg.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

CNextFileErrorDlg::CNextFileErrorDlg(const std::string& message, QWidget* parent)
    : QDialog(parent), m_pText(new QPlainTextEdit(this)) {
  setObjectName(QStringLiteral("268"));
  setWindowTitle(QStringLiteral("Error:"));
  setModal(true);

  m_pText->setObjectName(QStringLiteral("1126"));
  m_pText->setReadOnly(true);
  m_pText->setPlainText(QString::fromStdString(message) +
                        QStringLiteral("\nTo process next file click on continue."));

  auto* buttons = new QDialogButtonBox(this);
  // The role, not the label, decides the signal: AcceptRole fires accepted, RejectRole fires
  // rejected.
  QPushButton* next = buttons->addButton(QStringLiteral("Continue"), QDialogButtonBox::AcceptRole);
  next->setObjectName(QStringLiteral("1"));
  next->setDefault(true);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pText);
  layout->addWidget(buttons);
  resize(420, 180);
}

bool AskNextFile(QWidget* parent, const std::string& message) {
  // On the stack, so the dialog is destroyed on return instead of staying alive as a child of
  // parent.
  CNextFileErrorDlg dlg(message, parent);
  return dlg.exec() == QDialog::Accepted;
}
