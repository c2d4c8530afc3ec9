// The two password prompts of a login: 265 for the user's password, 266 for the gateway's.
// The edit 1063 starts empty and never shows what is typed; "Continue" (1) is the default.
#pragma once

#include <string>

#include "dialogs/ferrow_dialog.h"

class QLineEdit;

class CPasswordPromptDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  // The typed text (UTF-8); meaningful after DoModal() returned IDOK.
  std::string Password() const;
  QLineEdit* PasswordEdit() const { return m_pEdit; }

 protected:
  CPasswordPromptDlg(int resourceId, const QString& caption, const QString& label, QWidget* parent);

 private:
  QLineEdit* m_pEdit;
};

class CPasswordDlg : public CPasswordPromptDlg {
  Q_OBJECT
 public:
  static constexpr const char* kCaption = "Enter Password ?";
  static constexpr const char* kLabel = "Password Required: ";
  explicit CPasswordDlg(QWidget* parent = nullptr);
};

class CFirewallPasswordDlg : public CPasswordPromptDlg {
  Q_OBJECT
 public:
  static constexpr const char* kCaption = "Password Required.";
  static constexpr const char* kLabel = "Password required for firewall:";
  explicit CFirewallPasswordDlg(QWidget* parent = nullptr);
};
