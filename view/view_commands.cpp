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

#include "app/main_frame.h"
#include "app/settings.h"
#include "dialogs/command_dialogs.h"
#include "dialogs/connecting_dlg.h"
#include "dialogs/preferences.h"
#include "dialogs/properties.h"
#include "ftp/listing_service.h"
#include "profiles/profile_folder.h"
#include "view/ferrow_view.h"

namespace {

// A message of ours with the server's own words beside it.
std::string WithReason(const std::string& text, const std::string& reply) {
  return reply.empty() ? text : text + ": " + reply;
}

}  // namespace

CViewCommands::BusyScope::BusyScope(CViewCommands* commands) : m_pCommands(commands) {
  if (m_pCommands) ++m_pCommands->m_nRunning;
}

CViewCommands::BusyScope::~BusyScope() {
  if (m_pCommands && --m_pCommands->m_nRunning == 0) m_pCommands->CommandEnded();
}

CViewCommands::CViewCommands(CFerrowView& view, CFtpSession& session, CListHelper& helper)
    : m_view(view), m_session(session), m_helper(helper) {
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

QWidget* CViewCommands::DialogParent() const {
  return m_view.window();
}

void CViewCommands::InstallMenus(CMainFrame& frame) {
  m_pFrame = &frame;
  frame.installEventFilter(this);
  frame.InstallCommands(
      CommandOwner::Commands, &m_view, [this](int id) { m_view.RunCommand(id); },
      [this](const COMMAND_ROW& row) -> QAction* {
        for (QAction* own : {m_pRename, m_pSelectAll})
          if (own->text() == QString::fromLatin1(row.text)) return own;
        return nullptr;
      });
  // The selection-bound items follow the selection when their menu opens.
  connect(frame.FileMenu(), &QMenu::aboutToShow, this, [this, &frame] {
    for (const COMMAND_ROW& row : CommandTable())
      if (row.place == MenuPlace::File && row.enabling == Enabling::WithSelection)
        m_view.OnUpdateSelectionCommand(frame.FindAction(row.id));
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
  // The Edit menu shows these two: their shortcuts are the table's.
  auto editAction = [&action](const char* text, void (CViewCommands::*run)()) {
    const COMMAND_ROW* row = OwnActionRow(text);
    return action(text, row ? RowShortcut(*row) : QKeySequence(), run);
  };
  m_pRename = editAction("&Rename", &CViewCommands::OnRename);
  m_pSelectAll = editAction("Select &All", &CViewCommands::OnSelectAll);
  action("Directory Box", QKeySequence(Qt::CTRL | Qt::Key_L), &CViewCommands::OnGoToDirectoryBox);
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
    // Their handlers hold the view busy themselves, past the one preamble.
    case ID_DOWNLOAD:
    case ID_UPLOAD:
      return RefuseWhileBusy() || !ReconnectIfLost();
    default:
      return RefuseWhileBusy();
  }
}

bool CViewCommands::ReconnectIfLost() {
  m_session.NoticeLostConnection();
  if (!m_session.CanReconnect()) return true;
  SetBusyCursor(true);
  const int r = m_session.Reconnect();
  SetBusyCursor(false);
  if (r == 0) return true;
  ConnectionLost();
  return false;
}

bool CViewCommands::SessionUsable() const {
  return m_session.m_bConnected || m_session.CanReconnect();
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
  if (!why.empty() || CFtpSession::IsPositiveReply(session.m_szReply)) return why;
  return session.m_szReply;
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
  const ListingResult listed = m_view.ShowRemoteListing();
  Q_EMIT ListChanged();
  // Without the listing the empty list is a failure, not an empty folder. A Cancel says
  // nothing.
  if (listed.ok() || listed.cls == ListingClass::Aborted) return true;
  ShowFailure(m_session, FailureCause(m_session, shown));
  return false;
}

// What every reload of the remote directory ends with.
void CViewCommands::AfterReload() {
  m_view.SetToolbarState(ToolbarState::Reloaded);
  SetBusyCursor(false);
  m_view.SetTitle();
}

std::optional<CViewCommands::Running> CViewCommands::BeginCommand(bool usesSession) {
  if (RefuseWhileBusy()) return std::nullopt;
  m_session.ClearAbort();
  if (usesSession && !ReconnectIfLost()) return std::nullopt;
  return std::optional<Running>(std::in_place, *this);
}

int CViewCommands::Navigate(const NavigationStep& step) {
  using Move = NavigationStep::Move;
  const bool intoFolder = step.move == Move::Into || step.move == Move::Path;
  if (intoFolder && (!SessionUsable() || step.target.empty())) return 0;
  const std::optional<Running> command = BeginCommand();
  if (!command) return 0;
  // Up stays off while the parent is listed: a second press would climb twice.
  if (step.move == Move::Parent) m_view.EnableButton(ID_UP_ONE_LEVEL, false);
  if (step.move == Move::Reload) m_session.ListAfresh();
  const int r = m_session.m_bConnected ? MoveAndShow(step) : 0;
  if (step.move == Move::Parent) m_view.EnableButton(ID_UP_ONE_LEVEL, m_session.m_bConnected != 0);
  if (step.move == Move::Reload) m_session.ListAfresh(false);
  return r;
}

int CViewCommands::MoveAndShow(const NavigationStep& step) {
  using Move = NavigationStep::Move;
  // A double-click and a reading again know the folder listed now; the other ways ask the
  // server first.
  if (step.move != Move::Into && step.move != Move::Again) m_session.GetCurrentDir();
  SetBusyCursor(true);
  // Where an aborted listing goes back to: the directory listed now.
  m_session.RememberPreviousDir(m_session.m_szCurDir);
  int r = 2;
  switch (step.move) {
    case Move::Into:
      r = m_session.ChangeDir(step.target);
      // Only class 0 means the connection is gone; a refusal leaves the session as it was.
      if (r == 4 || r == 5) {
        SetBusyCursor(false);
        if (step.showRefusal) ShowFailure(m_session, m_session.m_szReply);
        return r;
      }
      if (r != 2) {
        SetBusyCursor(false);
        ConnectionLost();
        return r;
      }
      break;
    case Move::Path:
      // A refused change keeps the session and the directory listed now, which is shown again.
      r = m_session.ChangeDir(step.target);
      if (r == 4 || r == 5) ShowFailure(m_session, m_session.m_szReply);
      break;
    case Move::Parent:
      r = m_session.ParentDir();
      break;
    case Move::Reload:
    case Move::Again:
      break;
  }
  ReloadRemote();
  // The box shows the directory that is listed now, also when the server refused the change.
  RememberListedDirectory();
  m_view.ShowListTotals();
  AfterReload();
  return r;
}

void CViewCommands::ShowConnectedDirectory(const std::string& host, const std::string& remoteDir) {
  m_session.ChangeDir(remoteDir);
  m_session.MarkConnected(host);
  m_view.PopulateRemote();
  Q_EMIT ListChanged();
  m_view.ShowListTotals();
  RememberListedDirectory();
  m_view.SetTitle();
  m_view.SetToolbarState(ToolbarState::Connected);
}

void CViewCommands::ShowProfileFolder() {
  // The fill replaces whatever was shown in one reset: no clearing first.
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
  m_session.MarkDisconnected();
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
  const std::optional<Running> command = BeginCommand(false);
  if (!command) return;
  OPEN_CONNECTION values;
  if (!runOpenConnection || !runOpenConnection(values)) return;
  ConnectWithoutProfile(values);
}

void CViewCommands::OpenFtpLink(const FTP_LINK& link) {
  const std::optional<Running> command = BeginCommand(false);
  if (!command) return;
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
  ConnectWithoutProfile(values);  // no gateway, and no profile to keep what it learns
}

void CViewCommands::ConnectWithoutProfile(const OPEN_CONNECTION& values) {
  m_view.m_strLocalDir = ProgramSettings().strDefaultDir;
  SetBusyCursor(true);
  const int r = m_session.ConnectSequence(OpenConnectionOptions(values));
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
  if (!SessionUsable()) return;
  // A quit in the middle of a transfer would close the socket under it.
  const std::optional<Running> command = BeginCommand(false);
  if (!command) return;
  if (!m_session.m_bConnected) {
    // Lost meanwhile: nothing to close but the view of it.
    m_session.Quit();
    m_view.ResetDirectoryBox();
    ShowProfileFolder();
    m_view.SetToolbarState(ToolbarState::Closed);
    return;
  }
  CDisconnectSheet sheet(m_session.m_strHost, DialogParent());
  if (sheet.DoModal() != IDOK) return;
  if (m_session.Quit() != 1) return;
  m_session.MarkDisconnected();
  m_view.ResetDirectoryBox();
  ShowProfileFolder();
  m_view.SetToolbarState(ToolbarState::Closed);
}

// ---- Navigation ----------------------------------------------------------------------------

void CViewCommands::OnUpOneLevel() {
  Navigate({NavigationStep::Move::Parent});
}

void CViewCommands::OnChangeDirectory() {
  if (!SessionUsable()) return;
  std::string path;
  {
    const std::optional<Running> command = BeginCommand();
    if (!command) return;
    CChangeDirDlg dlg(DialogParent());
    if (dlg.DoModal() != IDOK) return;
    path = dlg.Path();
  }
  Navigate({NavigationStep::Move::Path, path});
}

void CViewCommands::OnDirectorySelected(const std::string& path) {
  Navigate({NavigationStep::Move::Path, path});
}

void CViewCommands::OnRefresh() {
  Navigate({NavigationStep::Move::Reload});
}

// ---- Files and profiles ------------------------------------------------------------------

void CViewCommands::OnNew() {
  const std::optional<Running> command = BeginCommand();
  if (!command) return;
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
  const std::optional<Running> command = BeginCommand(false);
  if (!command) return;
  RunProfileWizard(DialogParent(), false, &m_helper, &m_session.Host());
  if (!m_session.m_bConnected) {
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
  const std::string refusal = m_session.m_szReply;
  // A refused RMD offers the contents only when there are some: an empty folder refused
  // (no permission, say) has nothing more to delete.
  const bool withContents = folder && r == 5 && FolderHasEntries(name);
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
  if (!folder)
    ShowFailure(m_session, "Unable to Delete file.", "Error on Delete");
  else if (r == 5)
    ShowFailure(m_session, WithReason("Folder is not empty unable to delete", refusal),
                "Error on delete");
  else
    ShowFailure(m_session, "Unable to delete Folder", "Error on Delete");
  return false;
}

// Whether the folder name of the current directory holds anything, as the server lists it now
// (never the listing cache). The session goes back to the current directory; a folder that
// cannot be entered or listed counts as holding nothing we could delete.
bool CViewCommands::FolderHasEntries(const std::string& name) {
  m_session.GetCurrentDir();
  const std::string parent = m_session.m_szCurDir;
  if (parent.empty() || m_session.ChangeDir(name) != 2) return false;
  m_session.GetCurrentDir();
  bool any = false;
  // A server that says yes and stays would show the parent's entries.
  if (m_session.m_szCurDir != parent) {
    CListHelper scratch;
    m_session.ListAfresh();
    if (ListCurrentDirectory(m_session, scratch).ok()) {
      for (const FTP_ENTRY& e : scratch.Entries(ListTable::Remote))
        any = any || (e.szName != "." && e.szName != "..");
    }
    m_session.ListAfresh(false);
  }
  m_session.ChangeDir(parent);
  return any;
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
  const std::optional<Running> command = BeginCommand();
  if (!command) return;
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
  m_session.SetTransferMode(mode);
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

namespace {

// The view's selection as rows of the table it shows, in the list's index order.
std::vector<int> SelectedTableRows(CFerrowView& view) {
  std::vector<int> rows;
  for (int r : view.SelectedRows()) rows.push_back(view.Model().TableRow(r));
  return rows;
}

}  // namespace

int RunProperties(CFerrowView& view, CFtpSession& session, CListHelper& helper) {
  if (!session.m_bConnected) return 0;
  return RunProperties(&view, session, helper, SelectedTableRows(view));
}

int RunPermissions(CFerrowView& view, CFtpSession& session, CListHelper& helper) {
  if (!session.m_bConnected) return 0;
  return RunPermissions(&view, session, helper, SelectedTableRows(view));
}

int RunPreferences(QWidget* parent, CFerrowView* view) {
  if (!view) return RunPreferences(parent);
  return RunPreferences(parent, [view](int style) {
    // View types in the order of the "DEFVIEW" styles.
    static constexpr int kViewCommand[] = {ID_VIEW_LARGE, ID_VIEW_DETAILS, ID_VIEW_SMALL,
                                           ID_VIEW_LIST};
    if (QAction* button = view->Action(kViewCommand[style])) button->setChecked(true);
    view->SetViewType(style);
  });
}

void CViewCommands::OnPreferences() {
  const std::optional<Running> command = BeginCommand(false);
  if (!command) return;
  RunPreferences(DialogParent(), &m_view);
}

void CViewCommands::OnProperties() {
  const std::optional<Running> command = BeginCommand();
  if (!command) return;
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
  if (!m_session.m_bConnected) return;
  const std::optional<Running> command = BeginCommand();
  if (!command) return;
  RunPermissions(m_view, m_session, m_helper);
}
