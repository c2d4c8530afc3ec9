// CViewCommands: the connection, navigation and file commands of the browser view and its list
// notifications (double-click, keys, label edit, selection totals, context menu 143, the start
// of a drag). The view owns one instance; it registers its handlers with
// CFerrowView::SetCommandHandler, so menus, the tool bar and other code run a command with
// view.RunCommand(id).
//
// Re-entry: the engine pumps events while it waits, so a command can arrive in the middle of
// another one. A command that would talk to the server or change the list is refused while the
// engine is busy (m_nBusy > 0) or another command of the view is still running (IsBusy()); it
// then only says so in the status bar. A refusal never closes the session.
//
// Failures: a command that fails shows its cause in a message box (ShowFailure); the status
// bar is no place for it, the idle update rewrites it. A session the engine lost meanwhile is
// handled once, when the outermost command ends (CommandEnded): its reason is shown and the
// view goes back to the profile folder.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "app/command_ids.h"
#include "app/folder_delete.h"
#include "app/ftp_link.h"
#include "profiles/profile_sheets.h"

class CFerrowView;
class CFtpSession;
class CListHelper;
class CMainFrame;
class QAction;
class QCloseEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QWidget;

// Why an engine call failed, in the engine's words: the last status text since shown (its
// ActivityTextCount before the call), the last reply when that text was only progress, and
// nothing when the engine showed nothing.
std::string FailureCause(const CFtpSession& session, unsigned long shown);
// A failed command's cause in a message box, where it stays until the user closes it (the
// status bar is rewritten by the next idle update). Nothing while the session is lost: that
// is told once, when the command ends.
void ShowFailure(CFtpSession& session, const std::string& text,
                 const std::string& caption = "Ferrow");

// Properties and Permissions on the view's selection (model rows mapped to the table shown),
// with the view as the sheet's parent. Nothing happens while the engine is not connected
// (Properties on a profile is EditProfileProperties).
int RunProperties(CFerrowView& view, CFtpSession& session, CListHelper& helper);
int RunPermissions(CFerrowView& view, CFtpSession& session, CListHelper& helper);
// Preferences; a changed view style goes to the view and checks its tool bar button.
int RunPreferences(QWidget* parent, CFerrowView* view);

class CViewCommands : public QObject {
  Q_OBJECT
 public:
  CViewCommands(CFerrowView& view, CFtpSession& session, CListHelper& helper);
  ~CViewCommands() override;

  // Adds the commands of menu 128 that the view handles to the frame's menus (unless the frame
  // has them already) and connects each to view.RunCommand(id).
  void InstallMenus(CMainFrame& frame);

  // True while a command of the view runs (it may be pumping events now).
  bool IsBusy() const { return m_nRunning > 0; }
  // True (and a short status text shown) when a new command must not start now: the engine is
  // busy or another command is running.
  bool RefuseWhileBusy();
  // The same for any command id reaching the view: true when it is refused now. Commands that
  // neither talk to the server nor change the list (Abort, Find, Transfer Mode, Help) are
  // never refused.
  bool RefuseCommand(int id);
  // Before a command that needs the server: a session the engine lost meanwhile (an idle
  // limit, a reset) is made again, quietly, in the folder it was in. False when that failed:
  // the cause is shown and the view has left the session.
  bool ReconnectIfLost();
  // Other code that runs a long operation from the view (transfers) holds the view busy with
  // this, so that the view's commands are refused meanwhile.
  class BusyScope {
   public:
    explicit BusyScope(CViewCommands* commands);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

   private:
    CViewCommands* m_pCommands;
  };

  // ---- Commands (menu 128, tool bar, context menu) ------------------------------------
  void OnOpenConnection();  // 32776
  // Connects to the folder an ftp:// link names, as Open Connection does with typed values.
  void OpenFtpLink(const FTP_LINK& link);
  void OnCloseConnection();  // 144
  void OnUpOneLevel();       // 32793
  void OnChangeDirectory();  // 106
  void OnDirectorySelected(const std::string& path);
  void OnRefresh();           // 32801, F5
  void OnNew();               // 32803
  void OnConnectionWizard();  // 169
  void OnFind();              // 276
  void OnDelete();            // 165, Delete key
  void OnTransferMode();      // 274
  void OnAbort();             // 107, Esc
  void OnHelpTopics();        // 57670
  // F2: the name of the selected (else the current) item opens for editing.
  void OnRename();
  // Ctrl+A: every item of the list.
  void OnSelectAll();
  // Ctrl+L: the directory box takes the keyboard, its text selected.
  void OnGoToDirectoryBox();

  // ---- List notifications ---------------------------------------------------------------
  // Backspace in the list: the current directory read again (beep in the profile folder).
  void OnBackspace();
  // Double-click: the first selected item is opened (profile, folder or file).
  void OpenSelectedItem();
  // CWD into name and list it; the reply class of the change. A refusal (5) is shown unless
  // showRefusal is false.
  int OpenFolder(const std::string& name, bool showRefusal = true);
  // A link: into its target, or opened as a file when that is refused ("Treat links as" File:
  // the file first, the folder when the server has no such file).
  void OpenLink(int row);
  void OpenProfile(const std::string& name);
  // A label edited to text: RNFR with the record's bytes, RNTO with the UTF-8 of text.
  void OnLabelEdit(int row, const QString& text);
  // Selection totals and the Delete and Properties buttons.
  void ShowSelectionTotals();
  // Context menu 143 at a global position; the chosen command runs through the view.
  void OnContextMenu(const QPoint& globalPos);
  // Builds menu 143 ("&Title Context Menu") with the view's command ids as action data.
  QMenu* BuildContextMenu(QWidget* parent);
  // Start of a drag from the list: a folder drag when the first selected item is a folder.
  void OnBeginDrag();

  // The sheet of Open Connection; tests replace it. Default: RunOpenConnection.
  std::function<bool(OPEN_CONNECTION&)> runOpenConnection;

 Q_SIGNALS:
  // After any command changed the list's content (fills, removals, appends).
  void ListChanged();

 private:
  // Held while a command of the view runs: other commands are refused meanwhile.
  class Running {
   public:
    explicit Running(CViewCommands& c) : m_c(c) { ++m_c.m_nRunning; }
    ~Running() {
      if (--m_c.m_nRunning == 0) m_c.CommandEnded();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    CViewCommands& m_c;
  };
  void ConnectWithoutProfile(const OPEN_CONNECTION& values);
  // The start of every command that talks to the server or changes the list: nullopt (and a
  // status text) while the engine or another command is busy; otherwise the abort request
  // is cleared and the view stays busy until the returned guard ends.
  // usesSession: the command works on the connected session, so a session lost meanwhile is
  // made again first (ReconnectIfLost); commands that start from the profiles pass false.
  [[nodiscard]] std::optional<Running> BeginCommand(bool usesSession = true);
  // Connected, or lost in a way the next command makes good.
  bool SessionUsable() const;
  // One move between remote folders, as every command and notification makes it: the busy
  // refusal and abort reset (BeginCommand), the previous folder remembered, the CWD or CDUP,
  // the reload, the directory box, the totals and the tool bar. The reply class of the change
  // (2 for a reload); 0 when refused or not connected.
  struct NavigationStep {
    enum class Move {
      Into,    // a folder of the list, by name (refused: the list stays)
      Path,    // a typed or picked path (refused: the folder listed now is shown again)
      Parent,  // CDUP
      Reload,  // the folder listed now, afresh from the server
      Again,   // the folder listed now, read again (from the listing cache when it has it)
    };
    Move move;
    std::string target{};
    bool showRefusal = true;
  };
  int Navigate(const NavigationStep& step);
  int MoveAndShow(const NavigationStep& step);
  void ShowConnectedDirectory(const std::string& host, const std::string& remoteDir);
  void ShowProfileFolder();
  void ConnectionLost();
  void CommandEnded();
  // False when the listing failed (its cause shown) or the session is gone.
  bool ReloadRemote();
  void RememberListedDirectory();
  void AfterReload();
  int NextSelected(int after) const;
  bool DeleteItem(int row);
  bool FolderHasEntries(const std::string& name);
  int DeleteWithContents(const std::string& name);
  void SetTransferMode(char mode);
  void OnPreferences();
  void OnProperties();
  void OnPermissions();
  void SetBusyCursor(bool busy);
  void Message(const std::string& text, const std::string& caption = "Ferrow");
  void Status(const std::string& text);
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool ListKeyPressed(QKeyEvent* event);
  bool ViewportMouseEvent(QWidget* viewport, QMouseEvent* event);
  bool FrameClosing(QCloseEvent* event);
  void HookListWidgets();
  QWidget* DialogParent() const;
  void AddShortcutActions();

  CFerrowView& m_view;
  CFtpSession& m_session;
  CListHelper& m_helper;
  int m_nRunning = 0;
  QPoint m_dragStart;
  bool m_bDragArmed = false;
  CMainFrame* m_pFrame = nullptr;
  // Folders deleted with their contents during one Delete command, and whether the user
  // said yes to all of them.
  FolderDeleteOutcome m_treesDeleted;
  bool m_bTreeDeleted = false;
  bool m_bContentsToAll = false;
  QAction* m_pRename = nullptr;
  QAction* m_pSelectAll = nullptr;
};
