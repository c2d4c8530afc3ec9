// CFerrowApp: the application object. It holds the one FTP session and the session host that
// connects it to the window, brings the program up in its fixed order (InitInstance) and
// closes an open connection at the end (ExitInstance).
//
// Command-line switches are plain, case-sensitive substrings of the argument text: "/r" opens
// the OEM repository in the window, "/b" runs the backup or restore batch without ever showing
// the window and ends the program.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/qt_session_host.h"
#include "batch/qt_batch_host.h"
#include "ftp/ftp_session.h"

class CFerrowView;
class CMainFrame;
class QTimer;

// Keeps an idle session: four times a second it looks whether nothing has been sent for "KEEPALIVE"
// seconds (0: never) and then, unless a command of the window is running (windowBusy) or a
// modal dialog is open, sends a NOOP. A NOOP that fails loses the session as any lost
// connection does; the next command reconnects.
class CKeepAlive {
 public:
  CKeepAlive(CFtpSession& session, std::function<bool()> windowBusy);
  ~CKeepAlive();
  CKeepAlive(const CKeepAlive&) = delete;
  CKeepAlive& operator=(const CKeepAlive&) = delete;
  // One look (what the timer does); true when a NOOP went out.
  bool Tick();

 private:
  CFtpSession& m_session;
  std::function<bool()> m_windowBusy;
  std::unique_ptr<QTimer> m_pTimer;
};

class CFerrowApp {
 public:
  // commandLine: the arguments after the program name, joined by single blanks.
  explicit CFerrowApp(std::string commandLine);
  virtual ~CFerrowApp();
  CFerrowApp(const CFerrowApp&) = delete;
  CFerrowApp& operator=(const CFerrowApp&) = delete;

  // True: the event loop runs. False: start-up failed or the batch is done; the program ends.
  bool InitInstance();
  // Closes a connection that is still open; the result is the process exit status.
  int ExitInstance();

  // The event loop's result, or the batch's.
  void SetExitCode(int code) { m_nExitCode = code; }
  int ExitCode() const { return m_nExitCode; }

  CFtpSession& Session() { return m_session; }
  CQtSessionHost& Host() { return m_host; }
  // What the "/r" and "/b" modes show and drive (made with the main window).
  CQtBatchHost* BatchHost() const { return m_pBatchHost.get(); }
  CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
  const std::string& CommandLine() const { return m_strCommandLine; }
  bool HasSwitch(const char* sw) const;
  bool IsBatchMode() const { return m_bBatch; }
  // An ftp:// link given on the command line: its folder is opened once the window shows.
  void SetStartLink(std::string link) { m_strStartLink = std::move(link); }
  bool SocketsStarted() const { return m_bSocketsStarted != 0; }

  // The one instance while it exists (nullptr otherwise).
  static CFerrowApp* Instance() { return s_pInstance; }

 protected:
  // The framework steps of start-up; a failing one ends the start with its message.
  virtual bool InitSocketSupport();
  virtual bool InitOle();

 private:
  void StartSockets();
  void CreateMainWindow();
  void CreateView();
  void ConnectBatchHost(CFerrowView& view);
  void RunRepositoryMode();
  void OpenStartLink();
  int RunBatchMode();
  void SetStartupTitle();

  static CFerrowApp* s_pInstance;

  std::string m_strCommandLine;
  std::string m_strStartLink;
  uint16_t m_wVersionRequested = 0x0101;
  int m_bSocketsStarted = 0;
  int m_nSocketError = 0;
  bool m_bBatch = false;
  int m_nExitCode = 0;

  CQtSessionHost m_host;
  CFtpSession m_session{m_host};
  std::unique_ptr<CMainFrame> m_pMainFrame;
  std::unique_ptr<CQtBatchHost> m_pBatchHost;
  std::unique_ptr<CKeepAlive> m_pKeepAlive;
};

// The argument text of a command line: argv[1..] joined by single blanks. ftp:// links are
// left out, so that a "/b" or "/r" inside a link's path is never taken for a switch.
std::string CommandLineText(int argc, char** argv);
// Removes what has lain in the private temporary folder for more than a day (copies opened
// with the desktop's programs, dragged-out files); a folder counts by its newest entry.
// Returns how many top-level entries went.
int RemoveOldTemporaryCopies(const std::string& folder);
// The first ftp:// link among argv[1..], or empty.
std::string CommandLineLink(int argc, char** argv);
// A switch is a plain substring of the argument text (case-sensitive, anywhere).
bool CommandLineHasSwitch(const std::string& commandLine, const char* sw);
