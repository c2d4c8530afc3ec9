// CMainFrame: the program's one top-level window. It owns the menu bar 128, the status bar with
// its four fixed panes (0 activity / object count, 1 bytes / total size, 2 elapsed time,
// 3 transfer type), the two modeless progress windows and the view in its middle.
//
// Commands are QActions whose data (and objectName) is the command id; FindAction(id) finds
// them. The menus are built from the command table (app/command_table.h): the frame puts in
// its own rows at once, the view and its commands theirs when they are made (InstallCommands).
// Between engine exchanges an idle update puts the view's totals and the transfer mode back
// into the panes; it is held while the engine runs or a modal dialog is open, so the engine's
// own texts stay visible until it is done.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/command_table.h"

class CConnectingDlg;
class CTranscriptPane;
class CWorkingDlg;
class QLabel;
class QMenu;
class QToolBar;

// Ferrow's own icon from the resources; a null icon when they are not built in.
QIcon ProgramIcon();

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kStatusBarId = 59393;
  static constexpr std::array<int, 4> kPaneIds = {61204, 61207, 61205, 61206};

  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The view fills the client area; its tool bar goes above it.
  void SetView(QWidget* view);
  QWidget* View() const { return m_pView; }
  void AddViewToolBar(QToolBar* toolBar);

  // Menus of menu 128, in menu bar order.
  QMenu* FileMenu() const { return m_pFile; }
  QMenu* EditMenu() const { return m_pEdit; }
  QMenu* ViewMenu() const { return m_pViewMenu; }
  QMenu* PreferencesMenu() const { return m_pPreferences; }
  QMenu* HelpMenu() const { return m_pHelp; }
  // Adds a command to a menu: the id becomes the action's data and objectName.
  QAction* AddCommand(QMenu* menu, int id, const QString& text);
  // Puts the command table's menu rows of owner into the menus, each before the first item of
  // a later row already there. A command the menus hold already keeps its item and takes the
  // row's shortcut; a new item runs run(id) while receiver lives. own gives the action of an
  // own-action row (none: the row is left out). A submenu that gets no command is left out.
  void InstallCommands(CommandOwner owner, QObject* receiver, const std::function<void(int)>& run,
                       const std::function<QAction*(const COMMAND_ROW&)>& own = {});
  // The menu of a frame place; a submenu once installed (else nullptr).
  QMenu* Menu(MenuPlace place) const;
  // The action of a command id anywhere in the menus, or nullptr.
  QAction* FindAction(int id) const;

  // Status bar: pane index 0..3 (an index outside is ignored).
  void SetPaneText(int pane, const QString& text);
  QString PaneText(int pane) const;
  QLabel* Pane(int pane) const;
  static QString PaneTemplate(int pane);

  // What the idle update shows in panes 0 and 1 (the view's count and size texts).
  void SetStatusSources(std::function<std::string()> countText,
                        std::function<std::string()> sizeText);
  // The idle update: panes from their sources; skipped while held.
  void UpdatePanes();
  void HoldIdleUpdates() { ++m_nHold; }
  void ReleaseIdleUpdates() {
    if (m_nHold > 0) --m_nHold;
  }
  bool IdleUpdatesHeld() const;

  void SetTitle(const std::string& title);

  // The size of the last run ("WINDOWSIZE"), kept inside the screen; call once the settings
  // are loaded.
  void RestoreWindowSize();

 Q_SIGNALS:
  // The window is closing: whoever keeps window state puts it into ProgramSettings() now; the
  // frame then writes it (SaveWindowState).
  void Closing();

 public:
  // The transcript below the list (hidden until View > Transcript shows it).
  CTranscriptPane* Transcript() const { return m_pTranscript; }
  // Puts View > Transcript at the end of the View menu (after the view's own commands).
  void AddTranscriptCommand();

  // The two progress windows: created hidden and centred, they live as long as the frame.
  CWorkingDlg* WorkingDlg() const { return m_pWorking.get(); }
  CConnectingDlg* ConnectingDlg() const { return m_pConnecting.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void BuildMenus();
  void BuildStatusBar();
  // The item of a command id in a menu (not a tool bar button), or nullptr.
  QAction* MenuAction(int id) const;
  void OnAbout();

  QMenu* m_pFile = nullptr;
  QMenu* m_pEdit = nullptr;
  QMenu* m_pViewMenu = nullptr;
  QMenu* m_pPreferences = nullptr;
  QMenu* m_pHelp = nullptr;
  std::map<MenuPlace, QMenu*> m_submenus;
  std::array<QLabel*, 4> m_panes{};
  QWidget* m_pView = nullptr;
  std::function<std::string()> m_countSource;
  std::function<std::string()> m_sizeSource;
  QTimer m_idleTimer;
  int m_nHold = 0;
  std::unique_ptr<CWorkingDlg> m_pWorking;
  CTranscriptPane* m_pTranscript = nullptr;
  std::unique_ptr<CConnectingDlg> m_pConnecting;
};
