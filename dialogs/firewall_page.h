// CFirewall: the "Firewall" tab of the Preferences sheet (dialog 243) over FIREWALL_SETTINGS.
// The settings are read from the registry when the tab is first shown; accepting a page that
// was never shown leaves the firewall settings alone.
#pragma once

#include <QWidget>
#include <string>

class QButtonGroup;
class QCheckBox;
class QLineEdit;

class CFirewall : public QWidget {
  Q_OBJECT
 public:
  explicit CFirewall(QWidget* parent = nullptr);

  // Loads the settings into the controls (the first show does it once).
  void OnSetActive();
  bool WasShown() const { return m_bLoaded; }
  // The sheet's "Save": FIREWALL_SETTINGS from the controls, then SaveFirewallSettings with
  // the "Save Password" box. Nothing when the page was never shown. False, with the cause in
  // *why, when the save did not reach the disk.
  bool OnOK(std::string* why = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool m_bLoaded = false;
  QLineEdit* m_pHost;
  QLineEdit* m_pUser;
  QLineEdit* m_pPassword;
  QLineEdit* m_pPort;
  QCheckBox* m_pSavePassword;
  QButtonGroup* m_pType;
};
