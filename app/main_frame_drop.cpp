#include "app/main_frame_drop.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

#include "app/folder_transfer.h"
#include "app/local_files.h"
#include "app/main_frame.h"
#include "ftp/ftp_session.h"
#include "view/drag_out.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"
#include "view/view_transfers.h"

namespace {

constexpr const char* kNotConnected = "System Not Connected To A Server";
constexpr const char* kNoRemoteFolder =
    "Error Creating Remote Directory\nPossible a Premissions Problem";
constexpr const char* kBusy = "A transfer is in progress; the dropped files were not uploaded.";

constexpr int kUpdateEveryMs = 200;

// The local paths of a text/uri-list, bytes exactly as the percent-encoding gives them.
std::vector<std::string> LocalPathsOf(const QMimeData& mime) {
  std::vector<std::string> paths;
  const QByteArray list = mime.data(QStringLiteral("text/uri-list"));
  for (QByteArray line : list.split('\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (!line.startsWith("file:")) continue;
    QByteArray rest = line.mid(5);
    if (rest.startsWith("//")) {
      // file://host/path: only this machine's files.
      const qsizetype slash = rest.indexOf('/', 2);
      if (slash < 0) continue;
      const QByteArray host = rest.mid(2, slash - 2);
      if (!host.isEmpty() && host != "localhost") continue;
      rest = rest.mid(slash);
    }
    if (!rest.startsWith('/')) continue;
    const QByteArray path = QByteArray::fromPercentEncoding(rest);
    if (path.contains('\0')) continue;
    paths.push_back(path.toStdString());
  }
  return paths;
}

// A drag that carries local files from another program. Ferrow's own drag-out is not one:
// dropping remote items back onto the window would fetch them only to send them again.
bool IsOuterFileDrag(const QDropEvent& event) {
  const QMimeData* mime = event.mimeData();
  if (!mime || qobject_cast<const CFerrowDragData*>(mime)) return false;
  return mime->hasFormat(QStringLiteral("text/uri-list")) && !LocalPathsOf(*mime).empty();
}

class FrameDropFilter : public QObject {
 public:
  FrameDropFilter(CMainFrame& frame, CFerrowView& view, CFtpSession& session)
      : QObject(&frame), m_frame(frame), m_view(view), m_session(session) {
    connect(&m_timer, &QTimer::timeout, this, [this] { Update(); });
    m_timer.start(kUpdateEveryMs);
    for (QMenu* menu : m_frame.menuBar()->findChildren<QMenu*>())
      connect(menu, &QMenu::aboutToShow, this, [this] { Update(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        // The data of a drag from another program is asked for once, when it enters.
        if (event->type() == QEvent::DragEnter) m_bAcceptDrag = IsOuterFileDrag(*drag);
        if (!m_bAcceptDrag) return false;
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!IsOuterFileDrag(*drop)) return false;
        std::vector<std::string> paths = LocalPathsOf(*drop->mimeData());
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The uploads run after the drop has been answered, so the program the files came
        // from is not held up by them.
        QPointer<CMainFrame> frame(&m_frame);
        QTimer::singleShot(0, this, [this, frame, paths] {
          if (frame) OnDropFiles(m_frame, m_view, m_session, paths);
        });
        return true;
      }
      default:
        return QObject::eventFilter(watched, event);
    }
  }

 private:
  void Update() { UpdateConnectionCommands(m_frame, m_session); }

  CMainFrame& m_frame;
  CFerrowView& m_view;
  CFtpSession& m_session;
  QTimer m_timer;
  bool m_bAcceptDrag = false;
};

}  // namespace

void UpdateConnectionCommands(CMainFrame& frame, const CFtpSession& session) {
  const bool connected = session.m_bConnected != 0;
  QWidget* view = frame.View();
  for (QAction* action : frame.findChildren<QAction*>()) {
    if (!action->data().isValid()) continue;
    // The view's tool bar buttons follow their own rules.
    if (view && action->parent() == view) continue;
    const COMMAND_ROW* row = FrameMenuRow(action->data().toInt());
    if (!row ||
        (row->enabling != Enabling::WhileConnected && row->enabling != Enabling::WhileDisconnected))
      continue;
    const bool enable = RowEnabled(row->enabling, connected, false);
    if (action->isEnabled() != enable) action->setEnabled(enable);
  }
}

void InstallFrameDrop(CMainFrame& frame, CFerrowView& view, CFtpSession& session) {
  auto* filter = new FrameDropFilter(frame, view, session);
  frame.installEventFilter(filter);
  frame.setAcceptDrops(true);
  UpdateConnectionCommands(frame, session);
}

void OnDropFiles(CMainFrame& /*frame*/, CFerrowView& view, CFtpSession& session,
                 const std::vector<std::string>& paths) {
  ISessionHost& host = session.Host();
  if (!session.m_bConnected && !session.CanReconnect()) {
    host.MessageBox(kNotConnected);
    return;
  }
  // The view pumps events with the engine idle too (while it reads a listing into the list):
  // a drop then would add its items to a list about to be replaced.
  CViewCommands* commands = &view.Commands();
  if (session.m_nBusy || commands->IsBusy()) {
    host.MessageBox(kBusy);
    return;
  }
  // A session the server ended while idle is made again first, as for any command.
  if (!commands->ReconnectIfLost()) return;
  CViewCommands::BusyScope busy(commands);
  session.ClearAbort();
  host.ProgressShow(true);
  bool filesCancelled = false;
  for (const std::string& path : paths) {
    if (session.AbortRequested() || !session.m_bConnected) break;  // Cancel ends the whole drop
    if (IsDirectory(path)) {
      CFolderTransfer level(session, path);
      if (!level.Answered()) {
        host.MessageBox(kNoRemoteFolder);
        continue;
      }
      if (FindListedName(view, level.RemoteName()) < 0)
        view.Helper().AddListItem(level.RemoteName(), std::string("Folder"));
      if (level.UploadContents() == 6) break;
      ReportNotCopied(host, level.RemoteName(), level.Outcome());
      continue;
    }
    // After a Cancel in dialog 267 the later files of this drop stay where they are.
    if (filesCancelled) continue;
    bool cancelled = false;
    if (UploadLocalFile(view, path, &cancelled) == 6) break;
    if (cancelled) filesCancelled = true;
  }
  host.ProgressShow(false);
  session.ClearAbort();
  RefreshRemoteList(view);
}
