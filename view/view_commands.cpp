// The view's connection, navigation and file commands.
#include "view/view_commands.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTreeView>
#include <filesystem>

#include "app/main_frame.h"
#include "app/settings.h"
#include "dialogs/command_dialogs.h"
#include "dialogs/connecting_dlg.h"
#include "dialogs/preferences.h"
#include "dialogs/properties.h"
#include "ftp/ftp_session.h"
#include "profiles/profile_folder.h"
#include "view/ferrow_view.h"

CViewCommands::BusyScope::BusyScope(CViewCommands* commands) : m_pCommands(commands) {
  if (m_pCommands) ++m_pCommands->m_nRunning;
}

CViewCommands::BusyScope::~BusyScope() {
  if (m_pCommands && --m_pCommands->m_nRunning == 0) m_pCommands->CommandEnded();
}

CViewCommands::CViewCommands(CFerrowView& view, CFtpSession& session, CListHelper& helper)
    : QObject(&view), m_view(view), m_session(session), m_helper(helper) {
  setObjectName(QStringLiteral("CViewCommands"));
  runOpenConnection = [this](OPEN_CONNECTION& result) {
    return RunOpenConnection(DialogParent(), m_session, result);
  };
  const std::pair<int, void (CViewCommands::*)()> handlers[] = {
      {ID_OPEN_CONNECTION, &CViewCommands::OnOpenConnection},
      {ID_CLOSE_CONNECTION, &CViewCommands::OnCloseConnection},
      {ID_UP_ONE_LEVEL, &CViewCommands::OnUpOneLevel},
      {ID_CHANGE_DIRECTORY, &CViewCommands::OnChangeDirectory},
      {ID_REFRESH, &CViewCommands::OnRefresh},
      {ID_NEW, &CViewCommands::OnNew},
      {ID_CONNECTION_WIZARD, &CViewCommands::OnConnectionWizard},
      {ID_FIND, &CViewCommands::OnFind},
      {ID_DELETE, &CViewCommands::OnDelete},
      {ID_TRANSFER_MODE, &CViewCommands::OnTransferMode},
      {ID_ABORT, &CViewCommands::OnAbort},
      {ID_HELP_TOPICS, &CViewCommands::OnHelpTopics},
      {ID_PREFERENCES, &CViewCommands::OnPreferences},
      {ID_PROPERTIES, &CViewCommands::OnProperties},
      {ID_CHMOD, &CViewCommands::OnPermissions},
  };
  for (const auto& [id, handler] : handlers)
    m_view.SetCommandHandler(id, [this, handler = handler] { (this->*handler)(); });
  m_view.SetCommandHandler(ID_TRANSFER_ASCII, [this] { SetTransferMode(TM_ASCII); });
  m_view.SetCommandHandler(ID_TRANSFER_BINARY, [this] { SetTransferMode(TM_BINARY); });

  // The directory box: a picked entry carries its bytes; a typed path is taken as UTF-8.
  connect(&m_view, &CFerrowView::DirectorySelected, this,
          [this](const std::string& path) { OnDirectorySelected(path); });
  // In a window the box itself has the focus (its line edit's focus proxy) and hands keys to
  // the line edit directly, past any filter there: Enter is caught on the box. An event sent
  // to the line edit itself is caught there.
  m_view.DirectoryBox()->installEventFilter(this);
  if (QLineEdit* edit = m_view.DirectoryBox()->lineEdit()) edit->installEventFilter(this);

  HookListWidgets();
  AddShortcutActions();
  if (auto* frame = qobject_cast<CMainFrame*>(m_view.parentWidget())) InstallMenus(*frame);
}

CViewCommands::~CViewCommands() = default;

CViewCommands* CViewCommands::Of(const CFerrowView& view) {
  return view.findChild<CViewCommands*>(QStringLiteral("CViewCommands"),
                                        Qt::FindDirectChildrenOnly);
}

QWidget* CViewCommands::DialogParent() const {
  return m_view.window();
}

void CViewCommands::InstallMenus(CMainFrame& frame) {
  m_pFrame = &frame;
  frame.installEventFilter(this);
  auto add = [this, &frame](QMenu* menu, QAction* before, int id, const char* text,
                            const QKeySequence& key = {}) {
    QAction* action = frame.FindAction(id);
    if (action && action->parent() == &m_view) action = nullptr;  // a tool bar button
    if (!action) {
      action = frame.AddCommand(menu, id, QString::fromLatin1(text));
      if (before) {
        menu->removeAction(action);
        menu->insertAction(before, action);
      }
      connect(action, &QAction::triggered, &m_view, [this, id] { m_view.RunCommand(id); });
    }
    if (!key.isEmpty()) action->setShortcut(key);
    return action;
  };
  QMenu* file = frame.FileMenu();
  QAction* exit = frame.FindAction(CMainFrame::ID_APP_EXIT);
  if (exit && exit->parent() != file && !file->actions().contains(exit)) exit = nullptr;
  add(file, exit, ID_OPEN_CONNECTION, "&Open Connection", QKeySequence(Qt::CTRL | Qt::Key_O));
  add(file, exit, ID_CLOSE_CONNECTION, "&Close Connection");
  file->insertSeparator(exit);
  add(file, exit, ID_NEW, "&New");
  add(file, exit, ID_DELETE, "&Delete");
  add(file, exit, ID_PROPERTIES, "Pr&operties");
  QMenu* change = new QMenu(QStringLiteral("C&hange"), file);
  add(change, nullptr, ID_CHANGE_DIRECTORY, "&Directory");
  add(change, nullptr, ID_CHMOD, "&Permissions (CHMOD)");
  if (change->actions().isEmpty()) {
    delete change;
  } else {
    file->insertMenu(exit, change);
  }
  file->insertSeparator(exit);
  add(file, exit, ID_DOWNLOAD, "D&ownload ");
  add(file, exit, ID_UPLOAD, "&Upload");
  add(file, exit, ID_REFRESH, "R&efresh", QKeySequence(Qt::Key_F5));
  if (exit) file->insertSeparator(exit);

  add(frame.EditMenu(), nullptr, ID_CONNECTION_WIZARD, "Connection &Wizard",
      QKeySequence(Qt::CTRL | Qt::Key_N));
  add(frame.EditMenu(), nullptr, ID_FIND, "&Find", QKeySequence(Qt::CTRL | Qt::Key_F));
  frame.EditMenu()->addSeparator();
  frame.EditMenu()->addAction(m_pRename);
  frame.EditMenu()->addAction(m_pSelectAll);
  add(frame.PreferencesMenu(), nullptr, ID_PREFERENCES, "&Preferences");
  add(frame.PreferencesMenu(), nullptr, ID_TRANSFER_MODE, "&Transfer Mode");
  QMenu* help = frame.HelpMenu();
  QAction* about = frame.FindAction(CMainFrame::ID_APP_ABOUT);
  if (about && !help->actions().contains(about)) about = nullptr;
  add(help, about, ID_HELP_TOPICS, "&Help Topics");
  if (about) help->insertSeparator(about);

  // The selection-bound items follow the selection when their menu opens.
  connect(file, &QMenu::aboutToShow, this, [this, &frame] {
    for (int id : {ID_DELETE, ID_PROPERTIES}) m_view.OnUpdateSelectionCommand(frame.FindAction(id));
  });
}

// Keys that act wherever the keyboard is in the window; the menu items show them. Text fields
// keep their own editing keys (Ctrl+A in the directory box selects its text).
void CViewCommands::AddShortcutActions() {
  auto action = [this](const char* text, const QKeySequence& key, void (CViewCommands::*run)()) {
    auto* a = new QAction(QString::fromLatin1(text), &m_view);
    a->setShortcut(key);
    m_view.addAction(a);
    connect(a, &QAction::triggered, this, run);
    return a;
  };
  m_pRename = action("&Rename", QKeySequence(Qt::Key_F2), &CViewCommands::OnRename);
  m_pSelectAll = action("Select &All", QKeySequence::SelectAll, &CViewCommands::OnSelectAll);
  action("Directory Box", QKeySequence(Qt::CTRL | Qt::Key_L), &CViewCommands::OnGoToDirectoryBox);
  if (QAction* up = m_view.Action(ID_UP_ONE_LEVEL)) up->setShortcut(Qt::ALT | Qt::Key_Up);
}

void CViewCommands::OnRename() {
  if (RefuseWhileBusy()) return;
  auto* list = qobject_cast<QAbstractItemView*>(m_view.CurrentListWidget());
  const std::vector<int> rows = m_view.SelectedRows();
  QModelIndex index = rows.empty() ? m_view.SelectionModel()->currentIndex()
                                   : m_view.Model().index(rows.front(), 0);
  if (!list || !index.isValid()) {
    m_session.Host().Beep(BeepKind::Exclamation);
    return;
  }
  index = index.siblingAtColumn(0);
  m_view.SelectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  list->setFocus(Qt::ShortcutFocusReason);
  list->scrollTo(index);
  list->edit(index);
}

void CViewCommands::OnSelectAll() {
  if (auto* list = qobject_cast<QAbstractItemView*>(m_view.CurrentListWidget())) {
    list->setFocus(Qt::ShortcutFocusReason);
    list->selectAll();
  }
}

void CViewCommands::OnGoToDirectoryBox() {
  QComboBox* box = m_view.DirectoryBox();
  box->setFocus(Qt::ShortcutFocusReason);
  if (QLineEdit* edit = box->lineEdit()) edit->selectAll();
}

// ---- Guards and small helpers ---------------------------------------------------------------

bool CViewCommands::RefuseWhileBusy() {
  if (m_session.m_nBusy <= 0 && m_nRunning <= 0) return false;
  Status("Busy: the running operation must end first");
  return true;
}

bool CViewCommands::RefuseCommand(int id) {
  switch (id) {
    case ID_ABORT:
    case ID_FIND:
    case ID_TRANSFER_MODE:
    case ID_TRANSFER_ASCII:
    case ID_TRANSFER_BINARY:
    case ID_HELP_TOPICS:
      return false;
    default:
      return RefuseWhileBusy() || !ReconnectIfLost(id);
  }
}

bool CViewCommands::ReconnectIfLost(int id) {
  // These start from the profiles, not from the session.
  if (id == ID_OPEN_CONNECTION || id == ID_CONNECTION_WIZARD || id == ID_PREFERENCES) return true;
  m_session.NoticeLostConnection();
  if (!m_session.CanReconnect()) return true;
  if (id == ID_CLOSE_CONNECTION) {
    // Nothing to close but the view of it.
    m_session.Quit();
    m_view.ResetDirectoryBox();
    ShowProfileFolder();
    m_view.SetToolbarState(ToolbarState::Closed);
    return false;
  }
  SetBusyCursor(true);
  const int r = m_session.Reconnect();
  SetBusyCursor(false);
  if (r == 0) return true;
  ConnectionLost();
  return false;
}

void CViewCommands::SetBusyCursor(bool busy) {
  m_session.Host().SetBusyCursor(busy);
}

void CViewCommands::Message(const std::string& text, const std::string& caption) {
  m_session.Host().MessageBox(text, caption);
}

void CViewCommands::Status(const std::string& text) {
  m_session.Host().StatusText(0, text);
}

std::string FailureCause(const CFtpSession& session, unsigned long shown) {
  // Nothing shown: nothing was sent (a Cancel, a check before the command), and the last
  // reply belongs to an earlier command.
  if (session.ActivityTextCount() == shown) return {};
  std::string why = session.FailureTextSince(shown);
  return why.empty() ? session.m_szReply : why;
}

void ShowFailure(CFtpSession& session, const std::string& text, const std::string& caption) {
  if (session.m_bSessionLost || text.empty()) return;
  session.Host().MessageBox(text, caption);
}

// The directory a listing has just been read from: ListDirectory asked the server for it
// (GetCurrentDir), so m_szCurDir holds the bare path, also when a change was refused.
void CViewCommands::RememberListedDirectory() {
  if (!m_session.m_szCurDir.empty()) m_view.RememberDirectory(m_session.m_szCurDir);
}

bool CViewCommands::ReloadRemote() {
  // A session that ended has no listing to show; CommandEnded goes to the profile folder.
  if (!m_session.m_bConnected) return false;
  const unsigned long shown = m_session.ActivityTextCount();
  m_view.DeleteAllItems();
  m_view.PopulateRemote();
  Q_EMIT ListChanged();
  // Only a listing that arrived whole is kept in the cache: without it the empty list is a
  // failure, not an empty folder. A Cancel says nothing.
  std::error_code ec;
  if (m_session.AbortRequested() || std::filesystem::is_regular_file(m_session.m_szListFile, ec))
    return true;
  ShowFailure(m_session, FailureCause(m_session, shown));
  return false;
}

// What every reload of the remote directory ends with.
void CViewCommands::AfterReload() {
  m_view.SetToolbarState(ToolbarState::Reloaded);
  SetBusyCursor(false);
  m_view.SetTitle();
}

void CViewCommands::ShowConnectedDirectory(const std::string& host, const std::string& remoteDir) {
  m_view.DeleteAllItems();
  m_session.ChangeDir(remoteDir);
  m_session.m_strHost = host;
  m_session.m_bConnected = 1;
  m_view.PopulateRemote();
  Q_EMIT ListChanged();
  m_view.ShowListTotals();
  RememberListedDirectory();
  m_view.SetTitle();
  m_view.SetToolbarState(ToolbarState::Connected);
}

void CViewCommands::ShowProfileFolder() {
  m_view.DeleteAllItems();
  m_view.LoadProfileFolder();
  Q_EMIT ListChanged();
  m_view.ShowListTotals();
  m_view.SetTitle();
}

void CViewCommands::ConnectionLost() {
  // The engine's own reason (a 421, a time limit) when it ended the session itself.
  const bool told = m_session.m_bSessionLost && !m_session.m_szLastError.empty();
  Message(told ? m_session.m_szLastError : "Remote has closed the connection", "Connection Closed");
  m_session.Quit();
  m_session.m_bConnected = 0;
  m_view.ResetDirectoryBox();
  ShowProfileFolder();
  m_view.SetToolbarState(ToolbarState::Lost);
}

// Whatever command it was, a session the engine lost leaves a view the user can reconnect from.
void CViewCommands::CommandEnded() {
  if (m_session.m_bSessionLost) ConnectionLost();
}

// ---- Connection --------------------------------------------------------------------------

void CViewCommands::OnOpenConnection() {
  if (RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  OPEN_CONNECTION values;
  if (!runOpenConnection || !runOpenConnection(values)) return;
  ConnectWithoutProfile(values);
}

void CViewCommands::OpenFtpLink(const FTP_LINK& link) {
  if (RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  OPEN_CONNECTION values;
  values.strHost = link.strHost;
  values.strRemoteDir = link.strRemoteDir;
  if (link.strUser.empty() || IsAnonymousUser(link.strUser)) {
    values.strUser = link.strUser.empty() ? "anonymous" : link.strUser;
    // The e-mail setting is the anonymous password; without one, a password no server
    // refuses rather than a prompt for something that is not a secret.
    const std::string& email = ProgramSettings().strEmail;
    values.strPassword = link.bHasPassword ? link.strPassword
                         : email.empty()   ? std::string("anonymous@")
                                           : email;
  } else {
    // Without a password in the link the login asks for one.
    values.strUser = link.strUser;
    values.strPassword = link.strPassword;
  }
  m_session.m_bFirewall = 0;
  m_session.UseDataMode(values.strPasv, {});  // a link has no profile to learn a mode for
  ConnectWithoutProfile(values);
}

void CViewCommands::ConnectWithoutProfile(const OPEN_CONNECTION& values) {
  m_view.m_strLocalDir = ProgramSettings().strDefaultDir;
  SetBusyCursor(true);
  const int r = m_session.ConnectSequence(values.strHost, values.strUser, values.strPassword);
  if (r == 0) {
    ShowConnectedDirectory(values.strHost, values.strRemoteDir);
  } else {
    m_session.Quit();
    // Nothing to say when the user cancelled.
    if (!m_session.m_szLastError.empty()) Message("Error: " + m_session.m_szLastError);
    ShowProfileFolder();
    m_view.SetToolbarState(ToolbarState::Closed);
  }
  SetBusyCursor(false);
}

void CViewCommands::OnCloseConnection() {
  if (!m_session.m_bConnected) return;
  // A quit in the middle of a transfer would close the socket under it.
  if (RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  CDisconnectSheet sheet(m_session.m_strHost, DialogParent());
  if (sheet.DoModal() != IDOK) return;
  if (m_session.Quit() != 1) return;
  m_session.m_bConnected = 0;
  m_view.ResetDirectoryBox();
  ShowProfileFolder();
  m_view.SetToolbarState(ToolbarState::Closed);
}

// ---- Navigation --------------------------------------------------------------------------

void CViewCommands::OnUpOneLevel() {
  if (RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  m_view.EnableButton(ID_UP_ONE_LEVEL, false);
  if (m_session.m_bConnected) {
    m_session.GetCurrentDir();
    m_session.m_strPrevDir = m_session.m_szCurDir;
    SetBusyCursor(true);
    m_session.ParentDir();
    ReloadRemote();
    RememberListedDirectory();
    m_view.ShowListTotals();
    AfterReload();
  }
  m_view.EnableButton(ID_UP_ONE_LEVEL, m_session.m_bConnected != 0);
}

void CViewCommands::OnChangeDirectory() {
  if (!m_session.m_bConnected || RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  m_session.GetCurrentDir();
  m_session.m_strPrevDir = m_session.m_szCurDir;
  CChangeDirDlg dlg(DialogParent());
  if (dlg.DoModal() != IDOK) return;
  SetBusyCursor(true);
  ChangeDirShowingRefusal(dlg.Path());
  ReloadRemote();
  RememberListedDirectory();
  m_view.ShowListTotals();
  AfterReload();
}

// A refused change keeps the session and the directory listed now; the refusal is said.
void CViewCommands::ChangeDirShowingRefusal(const std::string& path) {
  const int r = m_session.ChangeDir(path);
  if (r == 4 || r == 5) ShowFailure(m_session, m_session.m_szReply);
}

void CViewCommands::OnDirectorySelected(const std::string& path) {
  if (!m_session.m_bConnected || path.empty() || RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  m_session.GetCurrentDir();
  m_session.m_strPrevDir = m_session.m_szCurDir;
  SetBusyCursor(true);
  ChangeDirShowingRefusal(path);
  ReloadRemote();
  // The box shows the directory that is listed now, also when the server refused the change.
  RememberListedDirectory();
  m_view.ShowListTotals();
  AfterReload();
}

void CViewCommands::OnRefresh() {
  if (RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  m_session.m_bListingStale = 1;
  if (m_session.m_bConnected) {
    SetBusyCursor(true);
    m_session.GetCurrentDir();
    m_session.m_strPrevDir = m_session.m_szCurDir;
    ReloadRemote();
    RememberListedDirectory();
    m_view.ShowListTotals();
    AfterReload();
  }
  m_session.m_bListingStale = 0;
}

// ---- Files and profiles ------------------------------------------------------------------

void CViewCommands::OnNew() {
  if (RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  if (!m_session.m_bConnected) {
    RunProfileWizard(DialogParent(), true, &m_helper, &m_session.Host());
    Q_EMIT ListChanged();
    return;
  }
  CCreateFolderDlg dlg(QStringLiteral("New Folder"), DialogParent());
  if (dlg.DoModal() != IDOK) return;
  const std::string name = dlg.Name();
  if (m_session.MakeDir(name) == 2) {
    m_helper.AddListItem(name, std::string("Folder"));
    Q_EMIT ListChanged();
  } else {
    ShowFailure(m_session, m_session.m_szReply);
  }
}

void CViewCommands::OnConnectionWizard() {
  if (RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  RunProfileWizard(DialogParent(), false, &m_helper, &m_session.Host());
  if (!m_session.m_bConnected) {
    m_view.DeleteAllItems();
    m_view.LoadProfileFolder();
    Q_EMIT ListChanged();
    m_view.ShowListTotals();
  }
}

void CViewCommands::OnFind() {
  m_session.ClearAbort();
  CEntryModel& model = m_view.Model();
  auto items = [&model] {
    std::vector<QString> texts;
    texts.reserve(static_cast<std::size_t>(model.rowCount()));
    for (int r = 0; r < model.rowCount(); ++r)
      texts.push_back(CEntryModel::DisplayText(model.Record(r).szName));
    return texts;
  };
  auto highlight = [this, &model](int row) {
    if (row < 0 || row >= model.rowCount()) return;
    const QModelIndex index = model.index(row, 0);
    QItemSelectionModel* selection = m_view.SelectionModel();
    selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (auto* list = qobject_cast<QAbstractItemView*>(m_view.CurrentListWidget())) {
      list->scrollTo(index);
      list->update(index);
    }
  };
  CSearchSheet sheet(items, highlight, DialogParent());
  sheet.DoModal();
}

int CViewCommands::NextSelected(int after) const {
  QItemSelectionModel* selection = m_view.SelectionModel();
  const int rows = m_view.Model().rowCount();
  for (int r = std::max(after + 1, 0); r < rows; ++r)
    if (selection->isRowSelected(r, QModelIndex())) return r;
  return -1;
}

// Deletes the item of one model row; true when it was removed from the list.
bool CViewCommands::DeleteItem(int row) {
  CEntryModel& model = m_view.Model();
  const std::optional<ListTable> table = model.ShownTable();
  if (!table || row < 0 || row >= model.rowCount()) return false;
  const int tableRow = model.TableRow(row);
  const FTP_ENTRY entry = model.Record(row);
  if (!m_session.m_bConnected) {
    DeleteProfile(entry.szName);
    m_helper.RemoveRow(*table, tableRow);
    return true;
  }
  // A link goes by its own name and with DELE, whatever it points to: the link itself goes,
  // never what it points to.
  const std::string name = CListHelper::LinkName(entry);
  const bool folder = entry.szType == "Folder" && entry.szLinkTarget.empty();
  int r = folder ? m_session.RemoveDir(name) : m_session.DeleteRemoteFile(name);
  const bool withContents = folder && r == 5;
  if (withContents) r = DeleteWithContents(name);
  if (r == 2) {
    // The reply may have taken a while: remove the row only if it still holds this entry.
    if (model.ShownTable() == table && tableRow < m_helper.RowCount(*table) &&
        m_helper.Row(*table, tableRow).szName == entry.szName) {
      m_helper.RemoveRow(*table, tableRow);
      return true;
    }
    return false;
  }
  // Kept by the user, or the final count names what stayed.
  if (withContents) return false;
  // A folder RMD refused as not empty went the way of DeleteWithContents above.
  if (!folder)
    ShowFailure(m_session, "Unable to Delete file.", "Error on Delete");
  else
    ShowFailure(m_session, "Unable to delete Folder", "Error on Delete");
  return false;
}

// RMD refused a folder (it is not empty): one question, then the folder goes with everything
// in it. 2 when it is gone, 0 when the user keeps it, 5 when some of it stayed.
int CViewCommands::DeleteWithContents(const std::string& name) {
  if (!m_bContentsToAll) {
    CDeleteDlg dlg("Folder " + name + " is not empty. Delete it with everything in it ?",
                   DialogParent());
    const int answer = dlg.DoModal();
    if (answer == IDYESTOALL)
      m_bContentsToAll = true;
    else if (answer != IDOK)
      return 0;
  }
  ISessionHost& host = m_session.Host();
  host.ProgressShow(true);
  SetBusyCursor(true);
  const FolderDeleteOutcome outcome = DeleteRemoteTree(m_session, name);
  SetBusyCursor(false);
  host.ProgressShow(false);
  m_bTreeDeleted = true;
  AddOutcome(m_treesDeleted, outcome);
  return outcome.Whole() ? 2 : 5;
}

void CViewCommands::OnDelete() {
  if (RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  const int n = m_view.SelectedCount();
  if (n == 0) return;
  m_treesDeleted = FolderDeleteOutcome{};
  m_bTreeDeleted = false;
  m_bContentsToAll = false;
  int cur = NextSelected(-1);
  const char* prefix = m_session.m_bConnected ? "Delete " : "Connection Profile ";
  // A lost session ends the round: there is nothing left to delete from.
  for (int repetition = 0; repetition < n && !m_session.m_bSessionLost; ++repetition) {
    if (cur < 0) {
      // Items whose deletion failed are still selected: the remaining repetitions ask again.
      cur = NextSelected(-1);
      continue;
    }
    const std::string name = m_view.Model().Record(cur).szName;
    CDeleteDlg dlg(prefix + name + " ?", DialogParent());
    const int answer = dlg.DoModal();
    if (answer == IDOK) {
      cur = NextSelected(DeleteItem(cur) ? cur - 1 : cur);
    } else if (answer == IDYESTOALL) {
      while (cur >= 0 && !m_session.m_bSessionLost)
        cur = NextSelected(DeleteItem(cur) ? cur - 1 : cur);
    } else {
      cur = NextSelected(cur);
    }
  }
  if (m_bTreeDeleted) Message(DeletedCountText(m_treesDeleted), "Delete");
  Q_EMIT ListChanged();
}

void CViewCommands::OnTransferMode() {
  m_session.ClearAbort();
  CTransferModeDlg dlg(DialogParent());
  dlg.DoModal();
}

void CViewCommands::SetTransferMode(char mode) {
  m_session.ClearAbort();
  ProgramSettings().cTransferMode = mode;
}

void CViewCommands::OnAbort() {
  // A second window of its own, shown until its Cancel; the running transfer is cancelled
  // with the Cancel of the "Working..." window.
  CConnectingDlg dlg(DialogParent());
  dlg.setModal(true);
  dlg.CenterOnScreen();
  dlg.DoModal();
}

void CViewCommands::OnHelpTopics() {
  m_session.ClearAbort();
  ShowHelpTopics(DialogParent());
}

void CViewCommands::OnPreferences() {
  if (RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  RunPreferences(DialogParent(), &m_view);
}

void CViewCommands::OnProperties() {
  if (RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  if (m_session.m_bConnected) {
    RunProperties(m_view, m_session, m_helper);
    return;
  }
  const std::vector<int> rows = m_view.SelectedRows();
  if (rows.empty()) return;
  EditProfileProperties(DialogParent(), m_view.Model().Record(rows.front()).szName,
                        &m_session.Host());
  ShowProfileFolder();
}

void CViewCommands::OnPermissions() {
  if (!m_session.m_bConnected || RefuseWhileBusy()) return;
  m_session.ClearAbort();
  Running running(*this);
  RunPermissions(m_view, m_session, m_helper);
}
