#include "app/ferrow_app.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/ftp_link.h"
#include "app/main_frame.h"
#include "app/main_frame_drop.h"
#include "app/settings.h"
#include "batch/batch.h"
#include "dialogs/message_box.h"
#include "dialogs/working_dlg.h"
#include "platform/files.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"
#include "view/view_transfers.h"

#ifndef FERROW_VERSION
#define FERROW_VERSION "2.0"
#endif

CFerrowApp* CFerrowApp::s_pInstance = nullptr;

namespace {

// The newest modification time in a tree (a folder counts with everything below it); bounded,
// so a huge or looping tree is taken as new and kept.
std::optional<std::filesystem::file_time_type> NewestTime(const std::filesystem::path& top) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_time_type newest = fs::symlink_status(top, ec).type() == fs::file_type::symlink
                                  ? fs::file_time_type::min()
                                  : fs::last_write_time(top, ec);
  if (ec) return std::nullopt;
  if (!fs::is_directory(fs::symlink_status(top, ec))) return newest;
  int seen = 0;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    if (++seen > 10000) return std::nullopt;
    const fs::file_time_type t = fs::last_write_time(it->path(), ec);
    if (ec) return std::nullopt;
    newest = std::max(newest, t);
  }
  if (ec) return std::nullopt;
  return newest;
}

}  // namespace

int RemoveOldTemporaryCopies(const std::string& folder) {
  namespace fs = std::filesystem;
  if (folder.empty()) return 0;
  const auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24);
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<fs::file_time_type> newest = NewestTime(it->path());
    if (!newest || *newest >= limit) continue;
    std::error_code gone;
    if (fs::remove_all(it->path(), gone) > 0 && !gone) ++removed;
  }
  return removed;
}

std::string CommandLineText(int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (IsFtpLink(argv[i])) continue;
    if (!text.empty()) text += ' ';
    text += argv[i];
  }
  return text;
}

std::string CommandLineLink(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (IsFtpLink(argv[i])) return argv[i];
  return {};
}

bool CommandLineHasSwitch(const std::string& commandLine, const char* sw) {
  return commandLine.find(sw) != std::string::npos;
}

CFerrowApp::CFerrowApp(std::string commandLine) : m_strCommandLine(std::move(commandLine)) {
  s_pInstance = this;
}

CFerrowApp::~CFerrowApp() {
  m_host.Attach(nullptr);
  m_pBatchHost.reset();
  m_pMainFrame.reset();
  if (s_pInstance == this) s_pInstance = nullptr;
}

bool CFerrowApp::HasSwitch(const char* sw) const {
  return CommandLineHasSwitch(m_strCommandLine, sw);
}

bool CFerrowApp::InitSocketSupport() {
  // A peer that closes early must end a send with an error, never the whole program.
  return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

bool CFerrowApp::InitOle() {
  // Drag and drop with the desktop needs a widget application.
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

bool CFerrowApp::InitInstance() {
  const char* unattended = std::getenv("FERROW_UNATTENDED");
  if (unattended && std::string(unattended) == "1") m_host.SetUnattended(true);

  // 1. Socket support.
  if (!InitSocketSupport()) {
    m_host.MessageBox("Windows sockets initialization failed.");
    m_nExitCode = 1;
    return false;
  }
  // 2. Drag and drop support.
  if (!InitOle()) {
    m_host.MessageBox("OLE Initialization failed!");
    m_nExitCode = 1;
    return false;
  }
  // 3. The socket library (version 1.1); its outcome is never reported.
  StartSockets();
  // 4. Application identity for the platform's settings.
  QCoreApplication::setApplicationName(QStringLiteral("Ferrow"));
  QCoreApplication::setOrganizationName(QStringLiteral("Zelvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(FERROW_VERSION));
  QApplication::setWindowIcon(ProgramIcon());
  // 5. The main frame and the view (the view loads the settings before its list exists).
  CreateMainWindow();
  // 6. Repository mode.
  if (HasSwitch("/r")) RunRepositoryMode();
  // 7. Batch mode: the main window stays hidden (it was never shown).
  if (HasSwitch("/b")) m_bBatch = true;
  // 8. Dropped files: accepted by the frame once it handles them.
  // 9. Title.
  SetStartupTitle();
  // 10. Interactive.
  if (!m_bBatch) {
    RemoveOldTemporaryCopies(plat::PrivateTempDir());
    OpenStartLink();
    return true;
  }
  // 11. Batch: runs now; the program ends whatever its outcome.
  m_nExitCode = RunBatchMode();
  return false;
}

void CFerrowApp::OpenStartLink() {
  if (m_strStartLink.empty()) return;
  auto* view = dynamic_cast<CFerrowView*>(m_pMainFrame->View());
  if (!view) return;
  CViewCommands* commands = &view->Commands();
  std::optional<FTP_LINK> link = ParseFtpLink(m_strStartLink);
  if (!link) {
    m_host.MessageBox("Not a usable ftp link: " + m_strStartLink);
    return;
  }
  // Once the loop runs: the window is on screen while the connection is made.
  QTimer::singleShot(0, commands, [commands, l = *link] { commands->OpenFtpLink(l); });
}

void CFerrowApp::StartSockets() {
  // POSIX sockets need no start; the granted version is the requested one.
  const uint16_t granted = m_wVersionRequested;
  m_bSocketsStarted = granted == m_wVersionRequested ? 1 : 0;
  m_nSocketError = 0;
}

void CFerrowApp::CreateMainWindow() {
  m_pMainFrame = std::make_unique<CMainFrame>();
  m_host.Attach(m_pMainFrame.get());
  QObject::connect(m_pMainFrame->WorkingDlg(), &CWorkingDlg::CancelRequested, m_pMainFrame.get(),
                   [this] { m_session.RequestAbort(); });
  // The batch's prompts have no window to sit on when the frame stays hidden.
  m_pBatchHost =
      std::make_unique<CQtBatchHost>(m_host, HasSwitch("/b") ? nullptr : m_pMainFrame.get());
  m_pBatchHost->onProgressCaption = [this](const std::string& text) {
    m_pMainFrame->WorkingDlg()->SetCaption(text);
  };
  CreateView();
  if (auto* view = dynamic_cast<CFerrowView*>(m_pMainFrame->View())) ConnectBatchHost(*view);
  if (!HasSwitch("/b")) m_pMainFrame->show();
}

void CFerrowApp::ConnectBatchHost(CFerrowView& view) {
  m_pBatchHost->onEmptyList = [&view] { view.DeleteAllItems(); };
  m_pBatchHost->onPopulateRemote = [&view] { view.PopulateRemote(); };
  m_pBatchHost->onAddFolderItem = [](const std::string& name) {
    TheListHelper().AddListItem(name, std::string("Folder"));
  };
  m_pBatchHost->onLoadProfileFolder = [&view] { view.LoadProfileFolder(); };
  m_pBatchHost->onEnableButton = [&view](int id, bool enable) { view.EnableButton(id, enable); };
}

void CFerrowApp::CreateView() {
  // VIEW CREATION: the view is made here, in the frame; while it is created it loads the
  // program settings and makes the "Cache" folder before it builds its list, then shows the
  // profile folder.
  CListHelper& helper = TheListHelper();
  helper.SetMessageBox([this](const std::string& text) { m_host.MessageBox(text); });
  auto* view = new CFerrowView(m_session, helper, m_pMainFrame.get());
  m_pMainFrame->SetView(view);
  m_pMainFrame->SetStatusSources([view] { return view->m_strStatusCount; },
                                 [view] { return view->m_strStatusSize; });
  // The view's own menu commands, the view styles and "Arrange &Icons", go to the view; they
  // are added to the View menu unless the menu has them already.
  m_pMainFrame->InstallCommands(CommandOwner::View, view, [view](int id) { view->RunCommand(id); });
  InstallTransferCommands(*view);
  InstallFrameDrop(*m_pMainFrame, *view, m_session);
  view->OnCreate();
  m_pMainFrame->AddTranscriptCommand();
  m_pMainFrame->RestoreWindowSize();
  QObject::connect(m_pMainFrame.get(), &CMainFrame::Closing, view, &CFerrowView::RememberViewState);
}

void CFerrowApp::RunRepositoryMode() {
  RepositoryMode(m_session, *m_pBatchHost);
}

int CFerrowApp::RunBatchMode() {
  return BatchMode(m_session, *m_pBatchHost);
}

void CFerrowApp::SetStartupTitle() {
  std::string title;
  if (!ReadRegString(kOemKey, "FTPTitle", title)) title = ProgramSettings().strTitle;
  m_pMainFrame->SetTitle(title);
}

int CFerrowApp::ExitInstance() {
  if (m_session.m_bConnected) m_session.Quit();
  m_bSocketsStarted = 0;
  return m_nExitCode;
}
