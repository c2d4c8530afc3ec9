// The Preferences sheet "Program Options" (command 32807): four pages over the program
// settings. Check boxes and radio buttons change the settings in memory when clicked; texts
// take effect on "Save", which also writes the settings (SavePreferences) and, when the
// "Firewall" tab was shown, the firewall settings.
#pragma once

#include <functional>

#include "dialogs/properties_sheet.h"

class CDisplayOpt;
class CFirewall;
class CPrgOpt;
class CTransOpt;
class QWidget;

// Runs the sheet modally. When the view style changed (0..3), onViewStyle is given the new
// one. 1 when saved, 0 when cancelled. The caller clears the engine's abort request first.
int RunPreferences(QWidget* parent, const std::function<void(int)>& onViewStyle = {});

// The sheet "Program Options": "Program Option", "Tranfer Options", "Display Options" and
// "Firewall", OK reading "Save". Its save step validates, lets the firewall page save, then
// takes the texts into the settings and writes them.
class CPRGPG : public CFerrowSheet {
  Q_OBJECT
 public:
  explicit CPRGPG(QWidget* parent = nullptr);
  CPrgOpt* ProgramPage() const { return m_pProgram; }
  CTransOpt* TransferPage() const { return m_pTransfer; }
  CDisplayOpt* DisplayPage() const { return m_pDisplay; }
  CFirewall* FirewallPage() const { return m_pFirewall; }

 private:
  bool Save();

  CPrgOpt* m_pProgram;
  CTransOpt* m_pTransfer;
  CDisplayOpt* m_pDisplay;
  CFirewall* m_pFirewall;
};
