/*
 * Edits the shared firewall settings record on one tab. OnSetActive copies the record into the
 * controls, and OnOK copies the controls back and saves. m_bLoaded links the two: it is set once
 * the controls hold real values, and until then OnOK writes nothing, so blank controls cannot
 * overwrite stored settings.
 */
#include "dialogs/firewall_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/settings.h"
#include "dialogs/ferrow_dialog.h"
#include "dialogs/properties_sheet.h"

CFirewall::CFirewall(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("243"));
  auto* info = new QGroupBox(QStringLiteral("Firewall Information"), this);
  auto* form = new QFormLayout(info);
  m_pHost = AddEditRow(form, QStringLiteral("Host &Name:"), 1063, info);
  m_pUser = AddEditRow(form, QStringLiteral("&User ID:"), 1082, info);
  m_pPassword = AddEditRow(form, QStringLiteral("Password:"), 1003, info);
  m_pPassword->setEchoMode(QLineEdit::Password);
  m_pPort = AddEditRow(form, QStringLiteral("P&ort:"), 1083, info);
  m_pSavePassword = MakeCheck(QStringLiteral("Save Password"), 1014, info);
  form->addRow(m_pSavePassword);

  auto* types = new QGroupBox(QStringLiteral("Firewall Type"), this);
  auto* typeLayout = new QVBoxLayout(types);
  m_pType = new QButtonGroup(this);
  // These ids double as the stored nGateType values: loading looks up the radio by that number,
  // and OnOK accepts 1023 to 1026. A new type must extend that range too.
  const std::pair<int, const char*> kTypes[] = {{1023, "Site Hostname"},
                                                {1024, "User After Login"},
                                                {1025, "User With No Login"},
                                                {1026, "Proxy OPEN"}};
  for (const auto& [id, text] : kTypes) {
    QRadioButton* radio = MakeRadio(QString::fromLatin1(text), id, types);
    m_pType->addButton(radio, id);
    typeLayout->addWidget(radio);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(info);
  layout->addWidget(types);
  layout->addStretch(1);
}

// Loads on the first show only, so switching tabs and coming back keeps edits that are not saved
// yet.
void CFirewall::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!m_bLoaded) OnSetActive();
}

void CFirewall::OnSetActive() {
  LoadFirewallSettings();
  const FIREWALL_SETTINGS& f = FirewallSettings();
  m_pHost->setText(DisplayText(f.strGateHost));
  m_pUser->setText(DisplayText(f.strGateUser));
  m_pPassword->setText(DisplayText(f.strGatePassword));
  m_pPort->setText(DisplayText(f.strGatePort));
  // The box follows the password's length: 0 or 1 byte leaves it clear, 2 or more tick it.
  m_pSavePassword->setChecked(f.strGatePassword.size() >= 2);
  // An exclusive group shows no radio only once its checked one is taken out of it.
  m_pType->setExclusive(false);
  for (QAbstractButton* radio : m_pType->buttons()) radio->setChecked(false);
  m_pType->setExclusive(true);
  // A stored 0 matches no button, so no radio is checked.
  if (QAbstractButton* radio = m_pType->button(f.nGateType)) radio->setChecked(true);
  m_bLoaded = true;
}

bool CFirewall::OnOK(std::string* why) {
  if (!m_bLoaded) return true;
  FIREWALL_SETTINGS& f = FirewallSettings();
  // A copy, so that each EditBytes call receives the value from before this save while f is being
  // overwritten.
  const FIREWALL_SETTINGS shown = f;
  const int checked = m_pType->checkedId();
  // With no radio checked, checkedId() is -1, which is stored as 0.
  f.nGateType = checked >= 1023 && checked <= 1026 ? checked : 0;
  f.strGateUser = EditBytes(m_pUser, shown.strGateUser);
  f.strGatePassword = EditBytes(m_pPassword, shown.strGatePassword);
  f.strGateHost = EditBytes(m_pHost, shown.strGateHost);
  f.strGatePort = EditBytes(m_pPort, shown.strGatePort);
  return SaveFirewallSettings(m_pSavePassword->isChecked(), why);
}
