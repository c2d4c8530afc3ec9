// What the list reports: double-clicks, keys, label edits, selection changes, the context menu
// and the start of a drag.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

#include "app/main_frame.h"
#include "app/settings.h"
#include "dialogs/preferences_pages.h"
#include "ftp/ftp_session.h"
#include "profiles/profile_folder.h"
#include "view/drag_out.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"
#include "view/view_transfers.h"

namespace {

// Room of a record's Name field.
constexpr int kMaxLabelLength = 259;

}  // namespace

void CViewCommands::HookListWidgets() {
  for (QAbstractItemView* list : {static_cast<QAbstractItemView*>(m_view.ListView()),
                                  static_cast<QAbstractItemView*>(m_view.TreeView())}) {
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    // Drags out of the list are Ferrow's own (the files are fetched when they are dropped).
    list->setDragEnabled(false);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QAbstractItemView::doubleClicked, this, [this] { OpenSelectedItem(); });
    connect(list, &QWidget::customContextMenuRequested, this,
            [this, list](const QPoint& pos) { OnContextMenu(list->viewport()->mapToGlobal(pos)); });
  }
  connect(m_view.SelectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { ShowSelectionTotals(); });
  // The rename runs once the editor has handed its text over and is gone; the row is found
  // again by its record then.
  connect(&m_view.Model(), &CEntryModel::LabelEdited, this, [this](int row, const QString& text) {
    CEntryModel& model = m_view.Model();
    const std::optional<ListTable> table = model.ShownTable();
    if (!table || row < 0 || row >= model.rowCount()) return;
    const int tableRow = model.TableRow(row);
    const std::string name = model.Record(row).szName;
    QTimer::singleShot(0, this, [this, table, tableRow, name, text] {
      CEntryModel& model = m_view.Model();
      if (model.ShownTable() != table || tableRow >= m_helper.RowCount(*table) ||
          m_helper.Row(*table, tableRow).szName != name)
        return;
      const int row = model.ModelRow(tableRow);
      if (row >= 0) OnLabelEdit(row, text);
    });
  });
}

bool CViewCommands::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (watched == m_view.ListView() || watched == m_view.TreeView()) return ListKeyPressed(key);
      if ((watched == m_view.DirectoryBox() || watched == m_view.DirectoryBox()->lineEdit()) &&
          (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
        // A typed path, or the text of a visited entry (whose bytes then go to the server).
        QComboBox* box = m_view.DirectoryBox();
        const QString text = box->lineEdit()->text();
        const int index = box->findText(text, Qt::MatchExactly);
        const QByteArray bytes = index >= 0 ? box->itemData(index).toByteArray() : text.toUtf8();
        OnDirectorySelected(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        return true;
      }
      break;
    }
    case QEvent::ChildPolished: {
      // The label editor of a list item: no longer than a record's Name field.
      auto* child = static_cast<QChildEvent*>(event);
      if (auto* edit = qobject_cast<QLineEdit*>(child->child()))
        edit->setMaxLength(kMaxLabelLength);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
      if (auto* viewport = qobject_cast<QWidget*>(watched);
          viewport &&
          (viewport == m_view.ListView()->viewport() || viewport == m_view.TreeView()->viewport()))
        return ViewportMouseEvent(viewport, static_cast<QMouseEvent*>(event));
      break;
    case QEvent::Close:
      if (watched == m_pFrame) return FrameClosing(static_cast<QCloseEvent*>(event));
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

bool CViewCommands::ListKeyPressed(QKeyEvent* event) {
  // Only the first key-down of a key held down acts.
  if (event->isAutoRepeat()) return false;
  switch (event->key()) {
    case Qt::Key_Backspace:
      OnBackspace();
      return true;
    case Qt::Key_Delete:
      // The Delete key of the numeric keypad does not qualify.
      if (event->modifiers() & Qt::KeypadModifier) return false;
      m_view.RunCommand(ID_DELETE);
      return true;
    case Qt::Key_Escape:
      // In the middle of a transfer Esc stops it, as the progress window's Cancel does.
      if (m_session.m_nBusy > 0)
        m_session.RequestAbort();
      else
        m_view.RunCommand(ID_ABORT);
      return true;
    default:
      return false;
  }
}

bool CViewCommands::ViewportMouseEvent(QWidget* viewport, QMouseEvent* event) {
  auto* list = qobject_cast<QAbstractItemView*>(viewport->parentWidget());
  if (!list) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      m_bDragArmed =
          event->button() == Qt::LeftButton && list->indexAt(event->position().toPoint()).isValid();
      m_dragStart = event->position().toPoint();
      return false;
    case QEvent::MouseMove:
      if (!m_bDragArmed || !(event->buttons() & Qt::LeftButton)) return false;
      if ((event->position().toPoint() - m_dragStart).manhattanLength() <
          QApplication::startDragDistance())
        return false;
      m_bDragArmed = false;
      OnBeginDrag();
      return true;
    default:
      m_bDragArmed = false;
      return false;
  }
}

bool CViewCommands::FrameClosing(QCloseEvent* event) {
  if (m_session.m_nBusy <= 0 && m_nRunning <= 0) return false;
  // Closing in the middle of a transfer: cancel it, and close once the engine is done.
  m_session.RequestAbort();
  event->ignore();
  QPointer<CMainFrame> frame = m_pFrame;
  QTimer::singleShot(20, this, [frame] {
    if (frame) frame->close();
  });
  return true;
}

// ---- Keys --------------------------------------------------------------------------------

void CViewCommands::OnBackspace() {
  if (!SessionUsable()) {
    m_session.Host().Beep(BeepKind::Exclamation);
    return;
  }
  // Backspace reads the current folder again; Alt+Up is the parent folder.
  Navigate({NavigationStep::Move::Again});
}

// ---- Double-click ------------------------------------------------------------------------

void CViewCommands::OpenSelectedItem() {
  if (RefuseWhileBusy()) return;
  const std::vector<int> rows = m_view.SelectedRows();
  const int s = rows.empty() ? -1 : rows.front();
  m_view.m_nDownloadItem = s;
  if (s < 0) return;
  const FTP_ENTRY& entry = m_view.Model().Record(s);
  const std::string name = entry.szName;
  if (SessionUsable()) {
    if (!entry.szLinkTarget.empty()) {
      OpenLink(s);
    } else if (entry.szType == "Folder") {
      OpenFolder(name);
    } else {
      if (!ReconnectIfLost()) return;
      BusyScope busy(this);
      const unsigned long shown = m_session.ActivityTextCount();
      const int r = OpenRemoteFile(m_view, s);
      // 2 fetched, 6 cancelled, -1 skipped at the transfer-type question, 0 refused here.
      if (r != 2 && r != 6 && r != -1) ShowFailure(m_session, FailureCause(m_session, shown));
    }
    m_view.m_bFileDownload = 0;
  } else {
    OpenProfile(name);
  }
}

int CViewCommands::OpenFolder(const std::string& name, bool showRefusal) {
  return Navigate({NavigationStep::Move::Into, name, showRefusal});
}

void CViewCommands::OpenLink(int row) {
  if (row < 0 || row >= m_view.Model().rowCount()) return;
  const std::string target = m_view.Model().Record(row).szLinkTarget;
  // A link may point at a file or a folder; the listing does not say which. What the server
  // refuses as the one is tried as the other.
  // True when the server refused the file (a 5yz reply to RETR).
  auto fileRefused = [&] {
    BusyScope busy(this);
    return OpenRemoteFile(m_view, row) != 2 && m_session.m_nLastReply / 100 == 5;
  };
  if (LinkMode() == "F") {
    if (fileRefused() && m_session.m_bConnected) OpenFolder(target);
    return;
  }
  const int r = OpenFolder(target, false);
  // Refused for now: the folder is there, so it is no file either.
  if (r == 4) ShowFailure(m_session, m_session.m_szReply);
  if (r != 5) return;
  const std::string why = m_session.m_szReply;
  if (fileRefused()) ShowFailure(m_session, why);
}

void CViewCommands::OpenProfile(const std::string& name) {
  const std::optional<Running> command = BeginCommand();
  if (!command) return;
  CONN_PROFILE profile;
  std::string localDir;
  const bool accepted =
      ConfirmProfileBeforeConnect(DialogParent(), name, profile, m_session, localDir);
  m_view.EnableButton(ID_ABORT, true);
  if (accepted) {
    m_view.m_strLocalDir = localDir.empty() ? ProgramSettings().strDefaultDir : localDir;
    SetBusyCursor(true);
    const int r = m_session.ConnectSequence(ProfileConnectionOptions(profile, name));
    if (r == 0) {
      ShowConnectedDirectory(profile.strHost, profile.strRemoteDir);
    } else {
      m_session.Quit();
      // The reason (a refused login, an unknown host); nothing when the user cancelled.
      if (!m_session.m_szLastError.empty()) Message("Error: " + m_session.m_szLastError);
      ShowProfileFolder();
      m_view.SetToolbarState(ToolbarState::Closed);
    }
    SetBusyCursor(false);
  }
  if (!m_session.m_bConnected) ShowProfileFolder();
}

// ---- Label edit --------------------------------------------------------------------------

void CViewCommands::OnLabelEdit(int row, const QString& text) {
  CEntryModel& model = m_view.Model();
  const std::optional<ListTable> table = model.ShownTable();
  if (!table || row < 0 || row >= model.rowCount()) return;
  const std::optional<Running> command = BeginCommand();
  if (!command) return;
  const int tableRow = model.TableRow(row);
  const FTP_ENTRY record = model.Record(row);
  const std::string oldName = record.szName;
  // A link is renamed by its own name; the " -> target" the list shows stays with it.
  const std::string ownName = CListHelper::LinkName(record);
  const std::string arrow = oldName.substr(ownName.size());
  std::string newName = text.toStdString();
  if (!arrow.empty() && newName.ends_with(arrow)) newName.erase(newName.size() - arrow.size());
  if (m_session.RenameRemote(ownName, newName) != 1) {
    ShowFailure(m_session, "Unable To Rename");
    return;
  }
  // The row may have gone while the server answered.
  if (model.ShownTable() != table || tableRow >= m_helper.RowCount(*table) ||
      m_helper.Row(*table, tableRow).szName != oldName)
    return;
  m_helper.MutableRow(*table, tableRow).szName = newName + arrow;
  m_helper.RowChanged(*table, tableRow);
}

// ---- Selection ---------------------------------------------------------------------------

void CViewCommands::ShowSelectionTotals() {
  const std::vector<int> rows = m_view.SelectedRows();
  if (m_session.m_bConnected && !rows.empty()) {
    double bytes = 0;
    for (int r : rows) bytes += static_cast<double>(SizeValue(m_view.Model().Record(r).szSize));
    m_view.m_strStatusCount = SelectedCountText(static_cast<int>(rows.size()));
    m_view.m_strStatusSize = ::FormatSizeText(bytes);
  }
  m_view.EnableButton(ID_PROPERTIES, true);
  m_view.EnableButton(ID_DELETE, true);
}

// ---- Context menu ------------------------------------------------------------------------

QMenu* CViewCommands::BuildContextMenu(QWidget* parent) {
  auto* menu = new QMenu(QStringLiteral("&Title Context Menu"), parent);
  menu->setObjectName(QString::number(IDR_CONTEXT_MENU));
  const bool connected = m_session.m_bConnected != 0;
  const bool selected = m_view.SelectedCount() > 0;
  QMenu* change = nullptr;
  for (const COMMAND_ROW& row : CommandTable()) {
    QMenu* m = row.place == MenuPlace::Context         ? menu
               : row.place == MenuPlace::ContextChange ? change
                                                       : nullptr;
    if (!m) continue;
    if (row.id == kSeparatorRow) {
      m->addSeparator();
    } else if (row.id == kSubmenuRow) {
      change = m->addMenu(QString::fromLatin1(row.text));
    } else {
      QAction* a = m->addAction(QString::fromLatin1(row.text));
      a->setData(row.id);
      a->setObjectName(QString::number(row.id));
      a->setEnabled(RowEnabled(row.enabling, connected, selected));
    }
  }
  return menu;
}

void CViewCommands::OnContextMenu(const QPoint& globalPos) {
  QMenu* menu = BuildContextMenu(&m_view);
  QPointer<QAction> chosen = menu->exec(globalPos);
  const int id = chosen ? chosen->data().toInt() : 0;
  delete menu;
  if (id != 0) m_view.RunCommand(id);
}

// ---- Drag --------------------------------------------------------------------------------

void CViewCommands::OnBeginDrag() {
  if (m_view.SelectedCount() == 0) return;
  if (RefuseWhileBusy()) return;
  // The drop target fetches the files while the drag runs; no other command meanwhile.
  BusyScope busy(this);
  StartDrag(m_view);
}
