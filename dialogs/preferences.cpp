#include "dialogs/preferences.h"

#include <QPushButton>
#include <QTabWidget>

#include "app/settings.h"
#include "dialogs/firewall_page.h"
#include "dialogs/message_box.h"
#include "dialogs/preferences_pages.h"

CPRGPG::CPRGPG(QWidget* parent)
    : CFerrowSheet(QStringLiteral("Program Options"), false, parent),
      m_pProgram(new CPrgOpt),
      m_pTransfer(new CTransOpt),
      m_pDisplay(new CDisplayOpt),
      m_pFirewall(new CFirewall) {
  setObjectName(QStringLiteral("CPRGPG"));
  OkButton()->setText(QStringLiteral("Save"));
  AddPage(m_pProgram, QStringLiteral("Program Option"));
  AddPage(m_pTransfer, QStringLiteral("Tranfer Options"));
  AddPage(m_pDisplay, QStringLiteral("Display Options"));
  AddPage(m_pFirewall, QStringLiteral("Firewall"));
  SetApplyHandler([this] { return Save(); });
}

bool CPRGPG::Save() {
  if (!m_pProgram->Validate()) {
    Tabs()->setCurrentWidget(m_pProgram);
    return false;
  }
  // A save that did not reach the disk keeps the sheet open with everything typed: closing
  // it would look as if saved, and the change would be gone at the next start. The texts it
  // took go back out of memory, so that a Cancel after it drops them as Cancel always does.
  std::string why;
  const FIREWALL_SETTINGS gateway = FirewallSettings();
  if (!m_pFirewall->OnOK(&why)) {
    FirewallSettings() = gateway;
    Tabs()->setCurrentWidget(m_pFirewall);
    ShowFerrowMessage(this, "The firewall settings could not be saved: " + why);
    return false;
  }
  const PROGRAM_SETTINGS program = ProgramSettings();
  m_pProgram->OnOK();
  m_pTransfer->OnOK();
  if (!SavePreferences(&why)) {
    ProgramSettings() = program;
    ShowFerrowMessage(this, "The settings could not be saved: " + why);
    return false;
  }
  return true;
}

int RunPreferences(QWidget* parent, const std::function<void(int)>& onViewStyle) {
  const int viewStyle = ProgramSettings().nViewStyle;
  CPRGPG sheet(parent);
  if (sheet.DoModal() != IDOK) return 0;
  const int style = ProgramSettings().nViewStyle;
  if (onViewStyle && style != viewStyle && style >= 0 && style < 4) onViewStyle(style);
  return 1;
}
