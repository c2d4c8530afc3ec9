/*
 * Builds two form pages that turn a record into controls and back into a record. Each constructor
 * keeps a copy of the record, fills the controls and only then connects the click handler of the
 * anonymous box. Profile() and Values() later assemble a new record from the controls, handing
 * EditBytes the kept text that belongs to each edit. The two combo rows share one pair of helpers,
 * so the stored key and the text on screen stay separate. Saving is left to the caller.
 */
#include "profiles/profile_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings.h"
#include "dialogs/ferrow_dialog.h"
#include "dialogs/properties_sheet.h"
#include "listing/file_types.h"
#include "profiles/icon_select_dlg.h"

// Only the display changes: text() still returns the real password while it is masked.
void SetPasswordShown(QLineEdit* password, bool clear) {
  password->setEchoMode(clear ? QLineEdit::Normal : QLineEdit::Password);
}

// Both fields are overwritten in either direction, and nothing remembers what was there. With
// "bob" typed, ticking gives "anonymous" and unticking gives an empty field, not "bob".
void ApplyAnonymousLogin(bool checked, QLineEdit* user, QLineEdit* password) {
  if (checked) {
    user->setText(QStringLiteral("anonymous"));
    password->setText(DisplayText(ProgramSettings().strEmail));
  } else {
    user->clear();
    password->clear();
  }
  SetPasswordShown(password, checked);
}

namespace {

bool ChooseProgramIcon(QWidget* parent, std::string& iconRef) {
  CIconSelectDlg dlg(ProgramSettings().strProgramDir + "Ferrow.exe", parent);
  if (dlg.DoModal() != IDOK || dlg.SelectedIndex() < 0) return false;
  iconRef = dlg.FileName() + "," + std::to_string(dlg.SelectedIndex());
  return true;
}

}  // namespace

// m_strIcon starts as a copy of the profile's reference and is then the page's working value,
// because no control holds the reference as text.
CConprof::CConprof(const CONN_PROFILE& profile, QWidget* parent)
    : QWizardPage(parent),
      m_original(profile),
      m_strIcon(profile.strIcon),
      m_chooser(ChooseProgramIcon) {
  setObjectName(QStringLiteral("169"));
  setTitle(QStringLiteral("Connection Wizard"));

  auto* top = new QFormLayout;
  m_pName = AddEditRow(top, QStringLiteral("&Profile Name:"), 1063, this);
  auto* iconRow = new QHBoxLayout;
  m_pIcon = new QLabel(this);
  m_pIcon->setFixedSize(32, 32);
  auto* change = new QPushButton(QStringLiteral("Change Icon"), this);
  change->setObjectName(QStringLiteral("1064"));
  change->setDefault(true);
  iconRow->addWidget(m_pIcon);
  iconRow->addWidget(change);
  iconRow->addStretch(1);
  auto* iconLabel = new QLabel(QStringLiteral("Profile &Icon:"), this);
  iconLabel->setBuddy(change);
  top->addRow(iconLabel, iconRow);
  m_pHost = AddEditRow(top, QStringLiteral("Host &Name:"), 1001, this);
  m_pUser = AddEditRow(top, QStringLiteral("&User ID:"), 1069, this);
  m_pPassword = AddEditRow(top, QStringLiteral("Pass&word:"), 1070, this);

  auto* dirs = new QGroupBox(QStringLiteral("Initial Directories"), this);
  auto* dirForm = new QFormLayout(dirs);
  m_pRemoteDir = AddEditRow(dirForm, QStringLiteral("Remote H&ost:"), 1071, dirs);
  m_pLocalDir = AddEditRow(dirForm, QStringLiteral("Initia Local:"), 1077, dirs);
  // Both rows go into the top form, so they appear above the directories group although they are
  // created after it. They select their value while being built, which is why the filling block
  // below does not set them.
  m_pDataMode = AddDataModeRow(top, profile.strPasv, this);
  m_pEncryption = AddEncryptionRow(top, profile.strTls, this);

  m_pAnonymous = MakeCheck(QStringLiteral("Anonymous &Login"), 1030, this);
  m_pSavePassword = MakeCheck(QStringLiteral("Sa&ve Password"), 1031, this);
  m_pPrompt = MakeCheck(QStringLiteral("Prompt Prior To Connect"), 1014, this);
  m_pFirewall = MakeCheck(QStringLiteral("Use Firewall"), 1015, this);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(dirs);
  for (QCheckBox* box : {m_pAnonymous, m_pSavePassword, m_pPrompt, m_pFirewall})
    layout->addWidget(box);

  m_pName->setText(DisplayText(profile.strName));
  m_pHost->setText(DisplayText(profile.strHost));
  m_pUser->setText(DisplayText(profile.strUser));
  m_pPassword->setText(DisplayText(profile.strPassword));
  m_pRemoteDir->setText(DisplayText(profile.strRemoteDir));
  m_pLocalDir->setText(DisplayText(profile.strLocalDir));
  m_pAnonymous->setChecked(profile.bAnonymous);
  m_pSavePassword->setChecked(profile.bSavePassword);
  m_pPrompt->setChecked(profile.bPrompt);
  m_pFirewall->setChecked(profile.bFirewall);
  // Decided by the user id rather than by bAnonymous, so a profile whose user contains "anonymous"
  // shows its password whatever the flag says.
  SetPasswordShown(m_pPassword, IsAnonymousUser(profile.strUser));
  ShowIcon();

  // Uses clicked, which Qt does not emit for setChecked(). With toggled, filling the box from the
  // profile could replace the stored user and password if the connection were made earlier.
  connect(m_pAnonymous, &QCheckBox::clicked, this,
          [this](bool checked) { ApplyAnonymousLogin(checked, m_pUser, m_pPassword); });
  connect(change, &QPushButton::clicked, this, &CConprof::OnChangeIcon);
}

namespace {

// A box of a profile key's values, each shown by its text; the key value rides as item data.
struct KeyChoice {
  // This is the value written to the profile; the text beside it can be reworded without affecting
  // stored files.
  const char* key;
  const char* text;
};

// The item just added has index count() - 1, so "PASSIVE" as third choice selects index 2. If
// current matches no key, Qt leaves the first item selected, so the first choice acts as the
// default.
QComboBox* AddKeyRow(QFormLayout* form, const QString& label, const char* id,
                     std::initializer_list<KeyChoice> choices, const std::string& current,
                     QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(id));
  for (const KeyChoice& c : choices) {
    box->addItem(QString::fromUtf8(c.text), QString::fromLatin1(c.key));
    if (current == c.key) box->setCurrentIndex(box->count() - 1);
  }
  auto* text = new QLabel(label, parent);
  text->setBuddy(box);
  form->addRow(text, box);
  return box;
}

// currentData() is invalid when the box has no current item; that reads as "AUTO".
std::string KeyChosen(const QComboBox* box) {
  const QVariant key = box->currentData();
  return key.isValid() ? key.toString().toStdString() : "AUTO";
}

}  // namespace

// DataModeText reduces an empty or unknown text to "AUTO", so one of the three keys always
// matches.
QComboBox* AddDataModeRow(QFormLayout* form, const std::string& pasv, QWidget* parent) {
  return AddKeyRow(form, QStringLiteral("&Data Connection:"), "1151",
                   {{"AUTO", "Preferences Setting"}, {"ACTIVE", "Active"}, {"PASSIVE", "Passive"}},
                   DataModeText(pasv), parent);
}

std::string DataModeChosen(const QComboBox* box) {
  return KeyChosen(box);
}

// Every key TlsModeText can return needs an entry here; one without would show the first row and
// be read back as "AUTO".
QComboBox* AddEncryptionRow(QFormLayout* form, const std::string& tls, QWidget* parent) {
  return AddKeyRow(form, QStringLiteral("&Encryption:"), "1152",
                   {{"AUTO", "Use explicit TLS if available"},
                    {"REQUIRE", "Require explicit TLS"},
                    {"IMPLICIT", "Implicit TLS"},
                    {"PLAIN", "Plain FTP (insecure)"}},
                   TlsModeText(tls), parent);
}

std::string EncryptionChosen(const QComboBox* box) {
  return KeyChosen(box);
}

// bAnonymous is just the state of the box: typing "anonymous" by hand does not tick it.
// WriteProfile goes by the user id instead.
CONN_PROFILE CConprof::Profile() const {
  CONN_PROFILE p;
  p.strName = EditBytes(m_pName, m_original.strName);
  p.strHost = EditBytes(m_pHost, m_original.strHost);
  p.strUser = EditBytes(m_pUser, m_original.strUser);
  p.strPassword = EditBytes(m_pPassword, m_original.strPassword);
  p.strRemoteDir = EditBytes(m_pRemoteDir, m_original.strRemoteDir);
  p.strLocalDir = EditBytes(m_pLocalDir, m_original.strLocalDir);
  p.bAnonymous = m_pAnonymous->isChecked();
  p.bSavePassword = m_pSavePassword->isChecked();
  p.bPrompt = m_pPrompt->isChecked();
  p.strIcon = m_strIcon;
  p.bFirewall = m_pFirewall->isChecked();
  p.strPasv = DataModeChosen(m_pDataMode);
  p.strTls = EncryptionChosen(m_pEncryption);
  // No control shows this value, so it has to be carried over from the original or an edit would
  // reset it.
  p.bTlsSeen = m_original.bTlsSeen;
  return p;
}

// The test for an empty m_chooser matters because SetIconChooser accepts one, and calling it would
// throw. The choice lands in a local first, so a cancelled chooser cannot disturb m_strIcon.
void CConprof::OnChangeIcon() {
  std::string ref;
  if (!m_chooser || !m_chooser(this, ref)) return;
  m_strIcon = ref;
  ShowIcon();
}

// A reference that gives no icon sets an empty pixmap, which removes the previous picture;
// m_strIcon keeps the reference all the same.
void CConprof::ShowIcon() {
  m_icon = LoadIconRef(m_strIcon);
  m_pIcon->setPixmap(m_icon.isNull() ? QPixmap() : m_icon.pixmap(32, 32));
}

CSessionProfile::CSessionProfile(const OPEN_CONNECTION& values, QWidget* parent)
    : QWidget(parent), m_original(values) {
  setObjectName(QStringLiteral("137"));
  auto* form = new QFormLayout;
  m_pHost = AddEditRow(form, QStringLiteral("Host &Name:"), 1001, this);
  m_pUser = AddEditRow(form, QStringLiteral("&User ID:"), 1002, this);
  m_pPassword = AddEditRow(form, QStringLiteral("Pass&word:"), 1027, this);
  auto* dirs = new QGroupBox(QStringLiteral("Initial Directories"), this);
  auto* dirForm = new QFormLayout(dirs);
  m_pRemoteDir = AddEditRow(dirForm, QStringLiteral("Remote H&ost:"), 1029, dirs);
  m_pDataMode = AddDataModeRow(form, values.strPasv, this);
  m_pEncryption = AddEncryptionRow(form, values.strTls, this);
  m_pAnonymous = MakeCheck(QStringLiteral("Anonymous &Login"), 1030, this);
  m_pSavePassword = MakeCheck(QStringLiteral("Sa&ve Password"), 1031, this);
  // Ids are per page: 1014 is the firewall box here but the prompt box in CConprof, where the
  // firewall box is 1015.
  m_pFirewall = MakeCheck(QStringLiteral("Use Firewall"), 1014, this);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(dirs);
  for (QCheckBox* box : {m_pAnonymous, m_pSavePassword, m_pFirewall}) layout->addWidget(box);

  m_pHost->setText(DisplayText(values.strHost));
  m_pUser->setText(DisplayText(values.strUser));
  m_pPassword->setText(DisplayText(values.strPassword));
  m_pRemoteDir->setText(DisplayText(values.strRemoteDir));
  m_pAnonymous->setChecked(values.bAnonymous);
  m_pSavePassword->setChecked(values.bSavePassword);
  m_pFirewall->setChecked(values.bFirewall);
  // Goes by the flag here, unlike CConprof, which tests the user id.
  SetPasswordShown(m_pPassword, values.bAnonymous);

  connect(m_pAnonymous, &QCheckBox::clicked, this,
          [this](bool checked) { ApplyAnonymousLogin(checked, m_pUser, m_pPassword); });
}

// Starts from a fresh record, so a field added to OPEN_CONNECTION must be copied here too or the
// page drops it.
OPEN_CONNECTION CSessionProfile::Values() const {
  OPEN_CONNECTION v;
  v.strHost = EditBytes(m_pHost, m_original.strHost);
  v.strUser = EditBytes(m_pUser, m_original.strUser);
  v.strPassword = EditBytes(m_pPassword, m_original.strPassword);
  v.strRemoteDir = EditBytes(m_pRemoteDir, m_original.strRemoteDir);
  v.bAnonymous = m_pAnonymous->isChecked();
  v.bSavePassword = m_pSavePassword->isChecked();
  v.bFirewall = m_pFirewall->isChecked();
  v.strPasv = DataModeChosen(m_pDataMode);
  v.strTls = EncryptionChosen(m_pEncryption);
  return v;
}
