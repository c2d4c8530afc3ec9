// The sheets that create, edit and confirm connection profiles, and the "Open Connection"
// sheet that connects without a saved profile and remembers its last values in the History
// key of the registry.
//
// Each flow builds its sheet for one modal run. The sheet classes are public so tests (and
// callers that want to fill fields first) can build them directly; the Run functions are what
// the view's commands call.
#pragma once

#include <QWizard>
#include <functional>
#include <string>

#include "dialogs/properties_sheet.h"
#include "profiles/profile_file.h"

class CConprof;
class CFtpSession;
class CSessionProfile;
class CListHelper;
class ISessionHost;
class QWidget;

// "Connection Wizard" (command 169, and "&New" while no server is connected): a new profile
// written with WriteProfile when the sheet ends with "Save". From "&New" the saved profile's
// row is also appended to helper's profile table (AddProfileEntry); from command 169 the caller
// rebuilds the profile folder itself, saved or not, while it shows the folder.
// 1 when the profile was written, 0 when cancelled or the write failed.
int RunProfileWizard(QWidget* parent, bool fromNewCommand, CListHelper* helper = nullptr,
                     ISessionHost* host = nullptr);

// The Properties sheet of a saved profile ("name -Properties"). "Save" writes the edited record
// under its possibly changed name; a section of the old name stays (its keyring password goes
// with the new name). The caller rebuilds the profile folder and its totals afterwards, saved
// or not. 1 when written.
//
// These flows put what the keyring could not do (locked, absent) into host's status bar when
// a host is given.
int EditProfileProperties(QWidget* parent, const std::string& name, ISessionHost* host = nullptr);

// Opening a profile: reads it with ReadProfileForConnect and, when it asks for it (bPrompt),
// shows "Connection Wizard Profile". Sets localDir from the record (again from the sheet's
// values when it was shown). True when accepted: profile then holds the values to connect with
// (ProfileConnectionOptions); edits made in the sheet are not written to the profile file.
// The session's host shows what the keyring could not do.
bool ConfirmProfileBeforeConnect(QWidget* parent, const std::string& name, CONN_PROFILE& profile,
                                 CFtpSession& session, std::string& localDir);

// What "Open Connection" connects to.
struct OPEN_CONNECTION {
  std::string strHost;
  std::string strUser;
  std::string strPassword;  // in clear
  std::string strRemoteDir;
  bool bFirewall = false;
  bool bAnonymous = false;
  bool bSavePassword = false;
  std::string strPasv = "AUTO";  // data connections, as a profile's "PASV" key
  std::string strTls = "AUTO";   // encryption, as a profile's "TLS" key
  bool operator==(const OPEN_CONNECTION&) const = default;
};

// "Open Connection" (command 32776): clears session.AbortRequested(), opens the "Connection
// Profile" sheet with the History values and, on "Connect", writes them back to the History key
// (only when the key exists) and fills result. False when cancelled: nothing is stored. The
// caller connects with OpenConnectionOptions(result).
bool RunOpenConnection(QWidget* parent, CFtpSession& session, OPEN_CONNECTION& result);
// How a connection without a profile goes (Open Connection, a link): nothing learned is kept.
ConnectionOptions OpenConnectionOptions(const OPEN_CONNECTION& values);

// The History key's values as the sheet opens with them (passwords decoded; an anonymous user
// gets the e-mail setting), and the write of "Connect". False when the key could not be
// written (the connection goes ahead regardless).
OPEN_CONNECTION ReadConnectionHistory();
bool WriteConnectionHistory(const OPEN_CONNECTION& values);

// The wizard of a new profile and the Properties sheet of a saved one: one CConprof page,
// "Save" in place of Finish. "Save" runs the save step given (false keeps the sheet open).
class CCWizard : public QWizard {
  Q_OBJECT
 public:
  CCWizard(const QString& caption, const CONN_PROFILE& profile, QWidget* parent = nullptr);
  CConprof* Page() const { return m_pPage; }
  void SetSaveHandler(std::function<bool(const CONN_PROFILE&)> save) { m_save = std::move(save); }
  QAbstractButton* SaveButton() const { return button(QWizard::FinishButton); }
  int DoModal();  // IDOK or IDCANCEL
  void accept() override;

 private:
  CConprof* m_pPage;
  std::function<bool(const CONN_PROFILE&)> m_save;
};

// "Connection Wizard Profile": the profile before it connects, OK reads "Connect".
class CProfileW : public CFerrowSheet {
  Q_OBJECT
 public:
  explicit CProfileW(const CONN_PROFILE& profile, QWidget* parent = nullptr);
  CConprof* Page() const { return m_pPage; }

 private:
  CConprof* m_pPage;
};

// "Connection Profile" of "Open Connection", OK reads "Connect"; its Apply does nothing.
class CProfileProp : public CFerrowSheet {
  Q_OBJECT
 public:
  explicit CProfileProp(const OPEN_CONNECTION& values, QWidget* parent = nullptr);
  CSessionProfile* Page() const { return m_pPage; }

 private:
  CSessionProfile* m_pPage;
};
