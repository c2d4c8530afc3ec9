#include "profiles/profile_sheets.h"

#include <QPushButton>

#include "app/settings.h"
#include "dialogs/message_box.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "profiles/profile_folder.h"
#include "profiles/profile_pages.h"

namespace {

// What the keyring could not do, for the status bar (and the transcript).
void ShowNote(ISessionHost* host, const std::string& note) {
  if (host != nullptr && !note.empty()) host->StatusText(0, note);
}

// The save step of both CCWizard flows; a profile opened under another name (Properties) is
// saved as renamed. A profile that cannot be written keeps the sheet open so that nothing
// typed is lost.
bool SaveProfile(QWidget* parent, const std::string& openedAs, const CONN_PROFILE& profile,
                 ISessionHost* host) {
  if (profile.strName.empty()) {
    ShowFerrowMessage(parent, "Enter a name for the profile.");
    return false;
  }
  std::string why;
  std::string note;
  // An empty openedAs means a new profile. Opened as "home" and saved as "home" is a plain write;
  // saved as "work" it goes through WriteRenamedProfile, which needs both names.
  const int written = openedAs.empty() || openedAs == profile.strName
                          ? WriteProfile(profile, &why, &note)
                          : WriteRenamedProfile(openedAs, profile, &why, &note);
  if (written != 1) {
    ShowFerrowMessage(parent, "The profile \"" + profile.strName + "\" could not be saved: " + why);
    return false;
  }
  ShowNote(host, note);
  return true;
}

// Runs a CCWizard whose "Save" writes the profile; the profile written, if any.
bool RunSaveSheet(QWidget* parent, const QString& caption, const CONN_PROFILE& start,
                  CONN_PROFILE& saved, ISessionHost* host) {
  CCWizard sheet(caption, start, parent);
  // The captured references stay valid because the handler runs only inside DoModal below. The
  // sheet itself is the parent of any error message, since it is still open then.
  sheet.SetSaveHandler([&sheet, &saved, &start, host](const CONN_PROFILE& p) {
    if (!SaveProfile(&sheet, start.strName, p, host)) return false;
    // Reached only after a successful write, so a cancelled sheet leaves the caller's record
    // untouched.
    saved = p;
    return true;
  });
  return sheet.DoModal() == IDOK;
}

}  // namespace

CCWizard::CCWizard(const QString& caption, const CONN_PROFILE& profile, QWidget* parent)
    : QWizard(parent), m_pPage(new CConprof(profile)) {
  setObjectName(QStringLiteral("CCWizard"));
  setWindowTitle(caption);
  setWizardStyle(QWizard::ClassicStyle);
  // The single page is both start and last page, so the wizard offers Finish straight away and
  // neither option leaves a Back button.
  setOptions(QWizard::NoBackButtonOnStartPage | QWizard::NoBackButtonOnLastPage |
             QWizard::NoDefaultButton);
  setButtonText(QWizard::FinishButton, QStringLiteral("Save"));
  button(QWizard::FinishButton)->setObjectName(QString::number(IDOK));
  button(QWizard::CancelButton)->setObjectName(QString::number(IDCANCEL));
  // addPage makes the wizard the owner of the page, which was created without a parent.
  addPage(m_pPage);
}

int CCWizard::DoModal() {
  return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CCWizard::accept() {
  // Returning without the base call leaves exec() running, which is how a failed save keeps the
  // sheet and its text. Without a handler the sheet simply closes as accepted.
  if (m_save && !m_save(m_pPage->Profile())) return;
  QWizard::accept();
}

CProfileW::CProfileW(const CONN_PROFILE& profile, QWidget* parent)
    : CFerrowSheet(QStringLiteral("Connection Wizard Profile"), false, parent),
      m_pPage(new CConprof(profile)) {
  setObjectName(QStringLiteral("CProfileW"));
  OkButton()->setText(QStringLiteral("Connect"));
  AddPage(m_pPage, QStringLiteral("Connection Wizard"));
}

CProfileProp::CProfileProp(const OPEN_CONNECTION& values, QWidget* parent)
    : CFerrowSheet(QStringLiteral("Connection Profile"), true, parent),
      m_pPage(new CSessionProfile(values)) {
  setObjectName(QStringLiteral("CProfileProp"));
  OkButton()->setText(QStringLiteral("Connect"));
  AddPage(m_pPage, QStringLiteral("Session Profile"));
}

int RunProfileWizard(QWidget* parent, bool fromNewCommand, CListHelper* helper,
                     ISessionHost* host) {
  CONN_PROFILE fresh;
  fresh.strIcon = kNewProfileIcon;
  CONN_PROFILE saved;
  if (!RunSaveSheet(parent, QStringLiteral("Connection Wizard"), fresh, saved, host)) return 0;
  if (fromNewCommand) AddProfileEntry(saved, helper ? *helper : TheListHelper(), host);
  return 1;
}

int EditProfileProperties(QWidget* parent, const std::string& name, ISessionHost* host) {
  std::string note;
  // The name in this record, not the name parameter, is what SaveProfile later compares to detect
  // a rename.
  const CONN_PROFILE start = ReadProfile(name, &note);
  ShowNote(host, note);
  CONN_PROFILE saved;
  return RunSaveSheet(parent, DisplayText(name + " -Properties"), start, saved, host) ? 1 : 0;
}

bool ConfirmProfileBeforeConnect(QWidget* parent, const std::string& name, CONN_PROFILE& profile,
                                 CFtpSession& session, std::string& localDir) {
  std::string note;
  profile = ReadProfileForConnect(name, &note);
  ShowNote(&session.Host(), note);
  localDir = profile.strLocalDir;
  if (!profile.bPrompt) return true;
  CProfileW sheet(profile, parent);
  if (sheet.DoModal() != IDOK) return false;
  profile = sheet.Page()->Profile();
  localDir = profile.strLocalDir;
  return true;
}

OPEN_CONNECTION ReadConnectionHistory() {
  OPEN_CONNECTION v;
  std::string stored;
  std::vector<plat::RegValue> values;
  if (plat::TheRegistry().EnumValues(plat::RegistryRoot::CurrentUser, kHistoryKey, &values)) {
    auto has = [](const std::string& name, const char* part) {
      return name.find(part) != std::string::npos;
    };
    for (const auto& value : values) {
      // Names match by substring and a later match overwrites an earlier one. The password is only
      // collected here, since decoding needs the user id, which may be enumerated after it.
      if (has(value.name, "HOSTNAME"))
        v.strHost = value.data;
      else if (has(value.name, "PASSWD"))
        stored = value.data;
      else if (has(value.name, "USERID"))
        v.strUser = value.data;
      else if (has(value.name, "REMOTEDIR"))
        v.strRemoteDir = value.data;
      else if (has(value.name, "FIREWALL"))
        v.bFirewall = value.data.find('0') == std::string::npos;
    }
  }
  // An empty PASSWD is what WriteConnectionHistory stores when saving is off, so the check box can
  // be restored from the text alone.
  v.bSavePassword = !stored.empty();
  if (IsAnonymousUser(v.strUser)) {
    v.bAnonymous = true;
    v.strPassword = ProgramSettings().strEmail;
  } else if (v.bSavePassword) {
    v.strPassword = DecodePassword(v.strUser, stored);
  }
  return v;
}

bool WriteConnectionHistory(const OPEN_CONNECTION& v) {
  // EncodePassword leaves the anonymous address as it is and encodes every real password.
  const std::string passwd = v.bSavePassword ? EncodePassword(v.strUser, v.strPassword) : "";
  return plat::TheRegistry().SetValues(plat::RegistryRoot::CurrentUser, kHistoryKey,
                                       {{"FIREWALL", v.bFirewall ? "1" : "0"},
                                        {"HOSTNAME", v.strHost},
                                        {"USERID", v.strUser},
                                        {"REMOTEDIR", v.strRemoteDir},
                                        {"PASSWD", passwd}});
}

bool RunOpenConnection(QWidget* parent, CFtpSession& session, OPEN_CONNECTION& result) {
  session.ClearAbort();
  CProfileProp sheet(ReadConnectionHistory(), parent);
  if (sheet.DoModal() != IDOK) return false;
  result = sheet.Page()->Values();
  WriteConnectionHistory(result);  // a History that cannot be written does not stop the connect
  return true;
}

ConnectionOptions OpenConnectionOptions(const OPEN_CONNECTION& values) {
  return StoredConnectionOptions(values.strHost, values.strUser, values.strPassword,
                                 values.bFirewall, values.strPasv, values.strTls);
}
