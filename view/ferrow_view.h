// CFerrowView: the browser view in the middle of the main window. It owns the command tool bar
// with the directory box (61210), the one list model and the two views that present it: a
// QListView for large icons, small icons and list, a QTreeView for details, sharing one
// selection. The list shows the profile folder while the engine is not logged in and the
// current remote directory while it is.
//
// Tool bar buttons are QActions keyed by command id (Action(id)); their enabled states are set
// by the situations of SetToolbarState and by EnableButton. A button whose command another
// part of the program handles runs the handler given to SetCommandHandler.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/command_ids.h"
#include "listing/file_types.h"
#include "view/entry_model.h"
#include "view/list_rules.h"

class CFtpSession;
struct ListingResult;
class QAction;
class QActionGroup;
class QComboBox;
class QItemSelectionModel;
class QListView;
class QStackedWidget;
class QToolBar;
class QTreeView;

// The tool bar situations of the connection's life.
enum class ToolbarState {
  Connected,        // connection established
  Closed,           // closed by the user, or failed to open
  Lost,             // found lost
  Reloaded,         // remote directory reloaded
  SelectionChanged  // an item's state changed
};

class CFirstRunHint;
class CViewCommands;

class CFerrowView : public QWidget {
  Q_OBJECT
 public:
  CFerrowView(CFtpSession& session, CListHelper& helper, QWidget* parent = nullptr);
  ~CFerrowView() override;

  // Start-up: loads the program settings, makes the listing cache folder, sets the list's
  // view style from nViewStyle, the initial button states and fills the profile folder.
  void OnCreate();

  // The engine and the list helper the view works with.
  CFtpSession& Session() const { return m_session; }
  CListHelper& Helper() const { return m_helper; }
  // The connection, navigation and file commands of this view.
  CViewCommands& Commands() const { return *m_pCommands; }

  // ---- Members other parts of the program read and write -----------------------------
  int m_nSortColumn = 0;
  int m_bDateAscending = 1;
  // Direction of the sort column's order (for Modified it follows m_bDateAscending).
  int m_bSortAscending = 1;
  std::string m_strStatusCount;
  std::string m_strStatusSize;
  int m_bFileDownload = 0;
  int m_nDownloadItem = 0;
  std::string m_strLocalDir;

  // ---- Tool bar ----------------------------------------------------------------------
  QToolBar* ToolBar() const { return m_pToolBar; }
  QComboBox* DirectoryBox() const { return m_pDirBox; }
  // The tool bar button of a command id, or nullptr.
  QAction* Action(int id) const;
  void EnableButton(int id, bool enable);
  bool IsButtonEnabled(int id) const;
  bool IsButtonChecked(int id) const;
  void SetToolbarState(ToolbarState state);
  // The handler of a command that the view itself does not carry out (Connect, Delete, ...).
  void SetCommandHandler(int id, std::function<void()> handler);
  // Runs a command by id: the view's own (view modes, arrange) or a registered handler.
  // False when nobody handles it.
  bool RunCommand(int id);
  // The update of the Delete and Properties menu items: clears the engine's abort request and
  // enables the item while at least one list item is selected.
  void OnUpdateSelectionCommand(QAction* menuItem);

  // ---- List --------------------------------------------------------------------------
  CEntryModel& Model() { return *m_pModel; }
  CFileTypes& FileTypes() { return m_types; }
  QItemSelectionModel* SelectionModel() const { return m_pSelection; }
  QListView* ListView() const { return m_pListView; }
  QTreeView* TreeView() const { return m_pTreeView; }
  // What an empty profile folder shows over the list.
  CFirstRunHint* FirstRunHint() const { return m_pFirstRunHint; }
  // The view presenting the list now (the list view or the tree view).
  QWidget* CurrentListWidget() const;
  // The list's view type: 0 large icons, 1 details, 2 small icons, 3 list.
  int ViewType() const { return m_nViewType; }
  void SetViewType(int type);
  // Model rows of the selected items in index order; the first is "the selected item".
  std::vector<int> SelectedRows() const;
  int SelectedCount() const;

  // Deletes every item of the list (until the next fill).
  void DeleteAllItems();
  // Fills the list with the profile folder.
  int LoadProfileFolder();
  // Fills the list with the current remote directory in one reset (the listing service, into
  // this view's table; a cancelled listing shows the previous folder again): the entries.
  int PopulateRemote();
  // The same, with the whole outcome: a failed LIST reaches the caller.
  ListingResult ShowRemoteListing();

  // Status texts of the whole list, unless something is selected.
  void ShowListTotals();
  static std::string FormatSizeText(double bytes) { return ::FormatSizeText(bytes); }
  // The sort comparison with the view's current direction, connection state and clock.
  int CompareItems(const FTP_ENTRY& a, const FTP_ENTRY& b, int column) const;
  CompareContext SortContext() const;
  // Orders the list by a column with CompareItems, ascending (Modified: in the direction of
  // m_bDateAscending), and makes it the sort column. From then on every fill of the list is
  // kept in that order, and the details header shows it with its arrow.
  void SortList(int column);
  // A click on a column header. Every click on a header other than Name turns
  // m_bDateAscending, and Modified sorts in its direction: newest first on the first click
  // from start-up, reversed by the next. Other columns: ascending, a second click on the same
  // column reverses the order.
  void OnColumnClick(int column);
  // The order the list is kept in: false until something sorted it.
  bool IsSorted() const { return m_bSorted; }

  // The directory carried by the PWD reply that ChangeDir left in m_szCurDir.
  std::string ReplyDirPath() const;
  // Selects path in the directory box, adding it first when it is not there.
  void RememberDirectory(const std::string& path);
  // Empties the directory box (closed or lost connection).
  void ResetDirectoryBox();
  // "%s -%s" with the host and strTitle while connected, else "%s" with strTitle.
  void SetTitle();

  // Puts the view style and the detail columns' widths into ProgramSettings(), to be kept for
  // the next start.
  void RememberViewState() const;

  // The clock CompareItems reads; tests fix it.
  void SetClock(std::function<ListClock()> clock) { m_clock = std::move(clock); }

 Q_SIGNALS:
  // A directory chosen in the directory box (its text, as bytes for the server).
  void DirectorySelected(const std::string& path);

 private:
  void BuildToolBar();
  void BuildList();
  QAction* AddButton(int id, const char* icon, const char* tip);
  void OnViewCommand(int id);
  void OnArrangeCommand(int id);
  void UpdateListGrid();
  void ApplySort();

  CFtpSession& m_session;
  CListHelper& m_helper;
  CFileTypes m_types;
  CEntryModel* m_pModel = nullptr;
  QItemSelectionModel* m_pSelection = nullptr;
  QToolBar* m_pToolBar = nullptr;
  QComboBox* m_pDirBox = nullptr;
  QActionGroup* m_pViewGroup = nullptr;
  QStackedWidget* m_pStack = nullptr;
  QListView* m_pListView = nullptr;
  QTreeView* m_pTreeView = nullptr;
  CFirstRunHint* m_pFirstRunHint = nullptr;
  int m_nViewType = -1;
  bool m_bSorted = false;
  std::map<int, QAction*> m_actions;
  std::map<int, std::function<void()>> m_handlers;
  std::function<ListClock()> m_clock;
  std::unique_ptr<CViewCommands> m_pCommands;
};
