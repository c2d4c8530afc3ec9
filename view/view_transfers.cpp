#include "view/view_transfers.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/local_files.h"
#include "app/qt_session_host.h"
#include "app/settings.h"
#include "dialogs/file_exists_dlg.h"
#include "ftp/ftp_session.h"
#include "ftp/transfer_queue.h"
#include "listing/file_types.h"
#include "platform/files.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

extern char** environ;

namespace {

constexpr const char* kFolderUpload =
    "To Upload a Folder you must drag the folder from\nyour local machine to Ferrow.";
constexpr const char* kFilter = "All Files(*.*) (*)";

// How often a viewer that outlived the wait is looked at.
constexpr int kReapEveryMs = 250;
// How long the window waits for a viewer before it lets it run on by itself; the view holds
// its other commands meanwhile, so the wait stays short.
int g_nViewerWaitMs = 6 * 1000;

QString LocalQString(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string LocalBytes(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QWidget* DialogParent(CFerrowView& view) {
  return view.window();
}

// The file dialogs of Download and Upload: "Open" dialogs whose OK button is renamed.
std::optional<std::string> RunDownloadDialog(QWidget* parent, const std::string& title,
                                             const std::string& folder, const std::string& names) {
  QFileDialog dlg(parent, QString::fromStdString(title), LocalQString(folder),
                  QString::fromLatin1(kFilter));
  dlg.setObjectName(QStringLiteral("CDownLoad"));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setLabelText(QFileDialog::Accept, QStringLiteral("Download"));
  dlg.selectFile(QString::fromStdString(names));
  if (dlg.exec() != QDialog::Accepted) return std::nullopt;
  return LocalBytes(dlg.directory().absolutePath());
}

std::optional<std::string> RunUploadDialog(QWidget* parent, const std::string& title,
                                           const std::string& folder) {
  QFileDialog dlg(parent, QString::fromStdString(title), LocalQString(folder),
                  QString::fromLatin1(kFilter));
  dlg.setObjectName(QStringLiteral("CUpLoad"));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setLabelText(QFileDialog::Accept, QStringLiteral("Up Load"));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
  return LocalBytes(dlg.selectedFiles().constFirst());
}

CQtSessionHost* QtHost(CFerrowView& view) {
  return dynamic_cast<CQtSessionHost*>(&view.Session().Host());
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

// A started viewer: removes the temporary copy once the program has ended.
struct Viewer {
  pid_t pid = -1;
  std::string copyToRemove;
  bool ended = false;

  // True once the process has ended (and has been reaped).
  bool Poll() {
    if (ended) return true;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0) return false;
    if (r < 0 && errno == EINTR) return false;
    ended = true;
    if (!copyToRemove.empty()) ::unlink(copyToRemove.c_str());
    return true;
  }
};

// Starts args[0] (looked up in PATH) with the arguments as they are; -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The viewer gets the standard streams only, never a socket or file the program holds.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int r = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

// One failed file: its cause; several: each name with its cause.
std::string DownloadFailureText(const std::vector<std::pair<std::string, std::string>>& failed,
                                bool named) {
  std::string text;
  for (const auto& [name, why] : failed) {
    if (!text.empty()) text += '\n';
    text += named ? name + ": " + why : why;
  }
  return text;
}

// A file whose download broke off with its partial copy kept.
struct ResumableFile {
  int row;
  FTP_ENTRY entry;
  std::string target;
};

// The failure message of a download that can go on: "Resume" (true) or "OK".
bool AskResume(CFerrowView& view, const std::string& failure) {
  const std::string text =
      failure + (failure.empty() ? "" : "\n\n") +
      "What arrived so far is kept: Resume goes on from there, OK leaves it for the next download.";
  CQtSessionHost* host = QtHost(view);
  if (host && host->IsUnattended()) {
    host->MessageBox(text);
    return false;
  }
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Ferrow"), QString::fromStdString(text),
                  QMessageBox::NoButton, DialogParent(view));
  box.setObjectName(QStringLiteral("ResumeDownload"));
  QPushButton* resume = box.addButton(QStringLiteral("Resume"), QMessageBox::AcceptRole);
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
  box.setDefaultButton(resume);
  box.setEscapeButton(ok);
  box.exec();
  return box.clickedButton() == resume;
}

}  // namespace

TransferHooks& TheTransferHooks() {
  static TransferHooks hooks;
  return hooks;
}

void SetViewerWaitLimit(int milliseconds) {
  g_nViewerWaitMs = milliseconds;
}

int ViewerWaitLimit() {
  return g_nViewerWaitMs;
}

std::string JoinLocalPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

int FindListedName(CFerrowView& view, const std::string& name) {
  CEntryModel& model = view.Model();
  const int rows = model.rowCount();
  for (int r = 0; r < rows; ++r)
    if (model.Record(r).szName == name) return r;
  // The list's own search ignores letter case (servers on Windows do too).
  for (int r = 0; r < rows; ++r)
    if (::strcasecmp(model.Record(r).szName.c_str(), name.c_str()) == 0) return r;
  return -1;
}

void RefreshRemoteList(CFerrowView& view) {
  CFtpSession& session = view.Session();
  if (!session.m_bConnected || session.m_nBusy) return;
  session.ListAfresh();
  view.PopulateRemote();
  view.ShowListTotals();
}

CDownloadMark::CDownloadMark(CFerrowView& view, int row, const std::string& name,
                             const std::string& sizeText)
    : m_view(view) {
  m_view.m_bFileDownload = 1;
  m_view.m_nDownloadItem = row;
  if (CQtSessionHost* host = QtHost(m_view)) {
    host->SetFileDownload(true);
    host->SetDownloadItem(name, sizeText);
  }
}

CDownloadMark::~CDownloadMark() {
  m_view.m_bFileDownload = 0;
  if (CQtSessionHost* host = QtHost(m_view)) {
    host->SetFileDownload(false);
    host->SetDownloadItem({}, {});
  }
}

void InstallTransferCommands(CFerrowView& view) {
  view.SetCommandHandler(ID_DOWNLOAD, [&view] { OnDownload(view); });
  view.SetCommandHandler(ID_UPLOAD, [&view] { OnUpload(view); });
}

void OnDownload(CFerrowView& view) {
  CFtpSession& session = view.Session();
  if (session.m_nBusy) return;  // the engine refuses a second transfer
  // Ends as every command of the view does (a lost session back to the profile folder).
  CViewCommands::BusyScope running(&view.Commands());
  ISessionHost& host = session.Host();
  session.ClearAbort();
  view.EnableButton(ID_DOWNLOAD, false);
  const std::vector<int> rows = view.SelectedRows();
  const PROGRAM_SETTINGS& settings = ProgramSettings();
  {
    const std::string title = rows.size() > 1 ? "Download Selected Files" : "Download File:";
    std::string names;
    for (int r : rows) {
      if (!names.empty()) names += ',';
      names += view.Model().Record(r).szName;
    }
    auto choose = TheTransferHooks().chooseDownloadFolder ? TheTransferHooks().chooseDownloadFolder
                                                          : RunDownloadDialog;
    std::optional<std::string> folder =
        choose(DialogParent(view), title, settings.strDefaultDir, names);
    if (folder) {
      std::string refused;
      // A folder holds several files: its questions offer "for all" too.
      bool anyFolder = false;
      for (int r : rows) anyFolder |= view.Model().Record(r).szType == "Folder";
      CLocalTargetChooser targets(view, rows.size() > 1 || anyFolder);
      auto askTarget = [&targets, &session](const std::string& into, const std::string& name) {
        std::optional<std::string> target = targets.Target(into, name);
        if (targets.Cancelled()) session.RequestAbort();
        return target;
      };
      std::vector<std::pair<std::string, std::string>> failed;  // name, cause
      std::vector<ResumableFile> resumable;  // failed files whose partial copy was kept
      // Several files share the connections; a folder among them joins the same queue.
      CTransferQueue queue(session, rows.size() > 1 ? TransferConnections(settings) : 1);
      std::string here;
      if (queue.Parallel()) {
        session.GetCurrentDir();
        here = session.m_szCurDir;
        session.UseQueue(&queue);
      }
      for (int r : rows) {
        if (queue.Cancelled()) break;
        // Copies: the list may be refilled while the engine pumps events. A link goes by its
        // own name, not the listed "name -> target".
        FTP_ENTRY entry = view.Model().Record(r);
        entry.szName = CListHelper::LinkName(entry);
        if (!IsSafeLocalName(entry.szName)) {
          refused += (refused.empty() ? "" : ", ") + entry.szName;
          continue;
        }
        // A link may point at a file or a folder; the listing does not say which, so it is
        // fetched as a file first and, refused as one, as a folder.
        const bool link = !entry.szLinkTarget.empty();
        const bool isFolder = entry.szType == "Folder" && !link;
        std::optional<std::string> target;
        if (!isFolder) {
          target = targets.Target(*folder, entry.szName);
          if (targets.Cancelled()) break;
          if (!target) continue;
        }
        // Only now: the Working window must not stand in front of a question.
        host.ProgressShow(true);
        host.SetBusyCursor(true);
        if (queue.Parallel() && !isFolder && !link) {
          queue.Add(QueuedFile{false, here, entry.szName, *target,
                               [&failed, name = entry.szName](const QueuedResult& q) {
                                 if (q.result != 2 && q.result != -1 && q.result != 6)
                                   failed.push_back({name, q.why});
                               }});
          continue;
        }
        int result;
        const unsigned long shown = session.ActivityTextCount();
        if (isFolder) {
          // A folder comes whole, below the chosen folder.
          result = session.DownloadFolder(entry.szName, {}, *folder, askTarget);
        } else {
          {
            CDownloadMark mark(view, r, entry.szName, entry.szSize);
            result = session.RetrieveFile(entry.szName, *target);
          }
          if (link && result != 2 && result != 6 && result != -1 && session.m_bConnected &&
              session.m_nLastReply / 100 == 5)
            result = session.DownloadFolder(entry.szName, {}, *folder, askTarget);
        }
        // A Cancel is not asked about; what arrived waits for the next download all the same.
        if (!isFolder && result != 2 && result != 6 && !session.KeptPartial().empty())
          resumable.push_back({r, entry, *target});
        if (result == 6 || !session.m_bConnected) {  // cancelled, or the connection is gone
          queue.Cancel();
          break;
        }
        if (result != 2 && result != -1)
          failed.push_back({entry.szName, FailureCause(session, shown)});
      }
      // A Cancel of a question leaves the files before it to finish; one of the transfer stops
      // them all.
      if (session.AbortRequested()) queue.Cancel();
      queue.Finish();
      session.UseQueue(nullptr);
      host.ProgressShow(false);
      host.SetBusyCursor(false);
      if (!refused.empty())
        host.MessageBox("These names cannot be used for local files and were not downloaded: " +
                        refused);
      const bool named = rows.size() > 1;
      // As long as the user answers Resume, the files that broke off go on where they stopped.
      bool told = false;
      while (!resumable.empty() && session.m_bConnected && !session.m_bSessionLost) {
        told = !AskResume(view, DownloadFailureText(failed, named));
        if (told) break;
        failed.clear();
        std::vector<ResumableFile> again;
        host.ProgressShow(true);
        host.SetBusyCursor(true);
        for (const ResumableFile& file : resumable) {
          const unsigned long shown = session.ActivityTextCount();
          int result;
          {
            CDownloadMark mark(view, file.row, file.entry.szName, file.entry.szSize);
            result = session.RetrieveFile(file.entry.szName, file.target);
          }
          if (result != 2 && result != 6 && !session.KeptPartial().empty()) again.push_back(file);
          if (result == 6 || !session.m_bConnected) break;
          if (result != 2 && result != -1)
            failed.push_back({file.entry.szName, FailureCause(session, shown)});
        }
        host.ProgressShow(false);
        host.SetBusyCursor(false);
        resumable = std::move(again);
      }
      if (!told) ShowFailure(session, DownloadFailureText(failed, named));
    }
  }
  view.EnableButton(ID_DOWNLOAD, true);
  session.ClearAbort();
}

int UploadLocalFile(CFerrowView& view, const std::string& localPath, bool* cancelled) {
  if (cancelled) *cancelled = false;
  CFtpSession& session = view.Session();
  ISessionHost& host = session.Host();
  // A pipe or a device: reading it would wait for a writer or never end.
  if (LocalEntryKind(localPath) == LocalEntry::Special) {
    ErrorBox(host, "Not Sending %s: Not A Regular File", localPath.c_str());
    return 0;
  }
  std::string base = CListHelper::NameFromPath(localPath).value_or(localPath);
  std::string remote = base;
  const int listed = FindListedName(view, base);
  bool newItem = listed < 0;
  if (listed >= 0) {
    const FTP_ENTRY entry = view.Model().Record(listed);
    // The question comes before any progress: nothing is being sent yet.
    host.ProgressShow(false);
    CFileExistsDlg dlg(base, DialogParent(view));
    if (dlg.DoModal() != IDOK) {
      if (cancelled) *cancelled = true;
      return 0;
    }
    switch (dlg.Choice()) {
      case CFileExistsDlg::kRename:
        remote = dlg.FileName();
        newItem = true;
        break;
      case CFileExistsDlg::kAppend:
        session.AppendFrom(std::atol(entry.szSize.c_str()));
        // The listed file's own name: the offset is its size (the search ignores case).
        remote = entry.szName;
        break;
      default:
        break;
    }
  }
  // STOR with no name would store into whatever the server makes of it.
  if (remote.empty()) return 0;
  host.SetBusyCursor(true);
  const unsigned long shown = session.ActivityTextCount();
  // The window comes with the transfer; the engine's first act is to name the file in it.
  host.ProgressShow(true);
  const int r = session.StoreFile(localPath, remote);
  if (r == 1 && newItem) view.Helper().AddListItem(remote);
  // A Cancel, of the upload or of the transfer-type question, shows nothing.
  if (r != 1 && r != 6) ShowFailure(session, FailureCause(session, shown));
  host.SetBusyCursor(false);
  return r;
}

void OnUpload(CFerrowView& view) {
  CFtpSession& session = view.Session();
  if (session.m_nBusy) return;
  CViewCommands::BusyScope running(&view.Commands());
  ISessionHost& host = session.Host();
  session.ClearAbort();
  view.EnableButton(ID_UPLOAD, false);
  const std::string title = view.SelectedCount() > 1 ? "Upload File:" : "Upload:";
  auto choose =
      TheTransferHooks().chooseUploadFile ? TheTransferHooks().chooseUploadFile : RunUploadDialog;
  std::optional<std::string> file =
      choose(DialogParent(view), title, ProgramSettings().strDefaultDir);
  if (file && IsDirectory(*file)) {
    host.MessageBox(kFolderUpload);
  } else if (file) {
    const int r = UploadLocalFile(view, *file);
    host.ProgressShow(false);
    // What the server holds now (an append or an overwrite changed a listed size, a
    // Cancel left part of a file).
    if (r == 1 || r == 6) RefreshRemoteList(view);
  }
  view.EnableButton(ID_UPLOAD, true);
  session.ClearAbort();
}

int OpenRemoteFile(CFerrowView& view, int row) {
  CFtpSession& session = view.Session();
  if (session.m_nBusy || row < 0 || row >= view.Model().rowCount()) return 0;
  ISessionHost& host = session.Host();
  FTP_ENTRY entry = view.Model().Record(row);
  if (!entry.szLinkTarget.empty()) {
    entry.szName = CListHelper::LinkName(entry);
    entry.szType = CListHelper::GetExtension(entry.szName);
  }
  const PROGRAM_SETTINGS& settings = ProgramSettings();
  if (!IsSafeLocalName(entry.szName)) {
    host.MessageBox("The name " + entry.szName + " cannot be used for a local file.");
    return 0;
  }
  std::string folder;
  if (settings.bSaveOnDoubleClick) {
    folder = !view.m_strLocalDir.empty()       ? view.m_strLocalDir
             : !settings.strDefaultDir.empty() ? settings.strDefaultDir
                                               : plat::HomeDir();
  } else {
    folder = plat::PrivateTempDir();
  }
  if (folder.empty()) {
    host.MessageBox("Unable To Create the temporary folder");
    return 0;
  }
  std::string path = JoinLocalPath(folder, entry.szName);
  if (settings.bSaveOnDoubleClick) {
    // A kept copy may replace a file of the user's; a temporary one is ours.
    std::optional<std::string> target =
        CLocalTargetChooser(view, false).Target(folder, entry.szName);
    if (!target) return 0;
    path = *target;
  }
  int result;
  {
    CDownloadMark mark(view, row, entry.szName, entry.szSize);
    host.ProgressShow(true);
    result = session.RetrieveFile(entry.szName, path);
    host.ProgressShow(false);
    host.SetBusyCursor(false);
  }
  // Only a completed download is opened: after a failure the path holds nothing, or an
  // older copy that is not what the server has.
  if (result == 2 && !session.AbortRequested() && settings.bViewOnDoubleClick)
    ViewDownloadedFile(view, path, entry.szType);
  return result;
}

bool ViewDownloadedFile(CFerrowView& view, const std::string& path, const std::string& type) {
  ISessionHost& host = view.Session().Host();
  std::vector<std::string> args = TheTransferHooks().openCommand
                                      ? TheTransferHooks().openCommand(type, path)
                                      : OpenCommandArguments(type, path);
  bool launcher = false;
  if (args.empty()) {
    // No registered program: the desktop's own opener picks one, or asks.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
      host.MessageBox("No program is registered to open " + path);
      return false;
    }
    args = {LocalBytes(opener), path};
    launcher = true;
  }
  auto viewer = std::make_shared<Viewer>();
  viewer->pid = Spawn(args);
  if (viewer->pid < 0) return false;
  // The opener hands the file on and ends at once: its end says nothing about the viewer.
  const std::string temp = plat::PrivateTempDir();
  if (!launcher && StartsWith(path, temp)) viewer->copyToRemove = path;

  // Wait while the window keeps working; a viewer that stays open longer is left to run and
  // looked after by a timer.
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (viewer->Poll()) loop.quit();
  });
  QTimer::singleShot(g_nViewerWaitMs, &loop, &QEventLoop::quit);
  poll.start(20);
  if (!viewer->Poll()) loop.exec();
  poll.stop();
  if (!viewer->Poll()) {
    auto* reaper = new QTimer();
    QObject::connect(reaper, &QTimer::timeout, reaper, [viewer, reaper] {
      if (viewer->Poll()) reaper->deleteLater();
    });
    reaper->start(kReapEveryMs);
  }
  return true;
}

namespace {

// Anything at the path counts, a dangling link too: a download would replace it.
bool LocalPathTaken(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A bound on the questions about one file: each one needs a user's answer, but a test or a
// stuck dialog must not go round for ever.
constexpr int kMaxQuestions = 50;
constexpr int kMaxFreeNames = 10000;

}  // namespace

std::string FreeLocalName(const std::string& folder, const std::string& name) {
  const std::size_t dot = name.find('.', 1);
  const std::string stem = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int n = 1; n < kMaxFreeNames; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!LocalPathTaken(JoinLocalPath(folder, candidate))) return candidate;
  }
  return {};
}

CLocalTargetChooser::CLocalTargetChooser(CFerrowView& view, bool several)
    : m_view(view), m_bSeveral(several) {}

std::optional<std::string> CLocalTargetChooser::Target(const std::string& folder,
                                                       const std::string& name) {
  if (m_bCancelled) return std::nullopt;
  std::string shown = name;
  for (int question = 0; question < kMaxQuestions; ++question) {
    const std::string path = JoinLocalPath(folder, shown);
    if (!LocalPathTaken(path)) return path;
    int choice = m_nForAll;
    const bool asked = choice == 0;
    std::string renamed;
    if (asked) {
      ISessionHost& host = m_view.Session().Host();
      // The question is the user's to answer: the Working window must not cover it.
      host.ProgressShow(false);
      host.SetBusyCursor(false);
      CFileExistsDlg dlg(shown, CFileExistsDlg::Side::Local, m_bSeveral, DialogParent(m_view));
      const int answer = dlg.DoModal();
      if (answer != IDOK) {
        m_bCancelled = true;
        return std::nullopt;
      }
      choice = dlg.Choice();
      renamed = dlg.FileName();
      if (dlg.ForAll()) m_nForAll = choice;
    } else if (choice == CFileExistsDlg::kRename) {
      renamed = FreeLocalName(folder, shown);
    }
    switch (choice) {
      case CFileExistsDlg::kSkip:
        return std::nullopt;
      case CFileExistsDlg::kOverwrite:
        return path;
      default:
        if (renamed.empty()) return std::nullopt;
        if (!IsSafeLocalName(renamed)) {
          if (!asked) return std::nullopt;
          m_view.Session().Host().MessageBox("The name " + renamed +
                                             " cannot be used for a local file.");
          continue;  // asked again about the same name
        }
        shown = renamed;  // a name that is taken as well is asked about in turn
    }
  }
  return std::nullopt;
}
