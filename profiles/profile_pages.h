// The two profile pages: CConprof edits a whole CONN_PROFILE (the wizard, the Properties sheet
// and the connect-time sheet), CSessionProfile the few values of "Open Connection". Each page
// owns its fields: it is filled from a record when built and gives the record back from its
// controls. Controls carry their ids as objectName.
#pragma once

#include <QIcon>
#include <QWizardPage>
#include <functional>
#include <string>

#include "profiles/profile_file.h"
#include "profiles/profile_sheets.h"

class QCheckBox;
class QFormLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Anonymous &Login" clicked: checked puts "anonymous" and the e-mail setting (shown in clear)
// into the fields, cleared empties both and masks the password.
void ApplyAnonymousLogin(bool checked, QLineEdit* user, QLineEdit* password);
// Clear for an anonymous login (the password is the e-mail address), masked otherwise.
void SetPasswordShown(QLineEdit* password, bool clear);

// "Data Connection:" (control 1151): "AUTO" (the Preferences), "ACTIVE" or "PASSIVE".
QComboBox* AddDataModeRow(QFormLayout* form, const std::string& pasv, QWidget* parent);
std::string DataModeChosen(const QComboBox* box);
// "Encryption:": a "TLS" key value ("AUTO", "REQUIRE", "IMPLICIT", "PLAIN").
QComboBox* AddEncryptionRow(QFormLayout* form, const std::string& tls, QWidget* parent);
std::string EncryptionChosen(const QComboBox* box);

// Dialog 169 "Connection Wizard".
class CConprof : public QWizardPage {
  Q_OBJECT
 public:
  explicit CConprof(const CONN_PROFILE& profile, QWidget* parent = nullptr);

  // The record from the controls.
  CONN_PROFILE Profile() const;
  const std::string& IconRef() const { return m_strIcon; }
  QIcon ShownIcon() const { return m_icon; }

  // "Change Icon" asks this for the new reference; the default runs "Icon Selection" on the
  // program's icons and gives "file,index", or nothing on Cancel or without a selection.
  using IconChooser = std::function<bool(QWidget* parent, std::string& iconRef)>;
  void SetIconChooser(IconChooser chooser) { m_chooser = std::move(chooser); }

 private:
  void OnChangeIcon();
  void ShowIcon();

  CONN_PROFILE m_original;
  std::string m_strIcon;
  QIcon m_icon;
  IconChooser m_chooser;
  QLineEdit* m_pName;
  QLabel* m_pIcon;
  QLineEdit* m_pHost;
  QLineEdit* m_pUser;
  QLineEdit* m_pPassword;
  QLineEdit* m_pRemoteDir;
  QLineEdit* m_pLocalDir;
  QCheckBox* m_pAnonymous;
  QCheckBox* m_pSavePassword;
  QCheckBox* m_pPrompt;
  QCheckBox* m_pFirewall;
  QComboBox* m_pDataMode;
  QComboBox* m_pEncryption;
};

// Dialog 137 "Session Profile".
class CSessionProfile : public QWidget {
  Q_OBJECT
 public:
  explicit CSessionProfile(const OPEN_CONNECTION& values, QWidget* parent = nullptr);
  OPEN_CONNECTION Values() const;

 private:
  OPEN_CONNECTION m_original;
  QLineEdit* m_pHost;
  QLineEdit* m_pUser;
  QLineEdit* m_pPassword;
  QLineEdit* m_pRemoteDir;
  QCheckBox* m_pAnonymous;
  QCheckBox* m_pSavePassword;
  QCheckBox* m_pFirewall;
  QComboBox* m_pDataMode;
  QComboBox* m_pEncryption;
};
