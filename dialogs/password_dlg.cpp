/*
 * Builds a masked one-line prompt shared by two dialogs that pass their own id, caption and label.
 */
#include "dialogs/password_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CPasswordPromptDlg::CPasswordPromptDlg(int resourceId, const QString& caption, const QString& label,
                                       QWidget* parent)
    : CFerrowDialog(resourceId, parent) {
  setWindowTitle(caption);
  auto* text = new QLabel(label, this);
  m_pEdit = new QLineEdit(this);
  m_pEdit->setObjectName(QStringLiteral("1063"));
  m_pEdit->setEchoMode(QLineEdit::Password);
  m_pEdit->setMinimumWidth(200);
  // A shortcut letter in the label, if the caller's text has one, moves the focus to this field.
  text->setBuddy(m_pEdit);

  auto* row = new QHBoxLayout;
  row->addWidget(text);
  row->addWidget(m_pEdit, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addLayout(ContinueCancelButtons(Qt::Horizontal));
  m_pEdit->setFocus();
}

// Cancel does not clear the field, so the caller must check the result of DoModal before using
// this text.
std::string CPasswordPromptDlg::Password() const {
  return m_pEdit->text().toStdString();
}

CPasswordDlg::CPasswordDlg(QWidget* parent)
    : CPasswordPromptDlg(265, QString::fromLatin1(kCaption), QString::fromLatin1(kLabel), parent) {}

CFirewallPasswordDlg::CFirewallPasswordDlg(QWidget* parent)
    : CPasswordPromptDlg(266, QString::fromLatin1(kCaption), QString::fromLatin1(kLabel), parent) {}
