// The one table of Ferrow's commands: every row is an item of a menu, the context menu or the
// tool bar, in the order it shows there, with its text (the tip on the tool bar), shortcut,
// enabling rule and who brings it to the frame's menus. The frame's menus, the context menu
// and the tool bar are all built from it.
#pragma once

#include <QKeySequence>
#include <span>

#include "app/command_ids.h"

// Where a row shows.
enum class MenuPlace {
  File,
  FileChange,  // File > C&hange
  Edit,
  View,
  ViewArrange,  // View > Arrange &Icons
  Preferences,
  Help,
  Context,        // the list context menu
  ContextChange,  // its C&hange
  ToolBar,
};

// Who puts a frame menu row in: the frame itself (at once), the view's commands, the view
// (its styles and arrange commands), each when it is made. Rows of the context menu and the
// tool bar are built whole by the view.
// The transcript pane brings View > &Transcript once the settings are loaded.
enum class CommandOwner { Frame, Commands, View, Transcript };

// When an item is enabled. The context menu is built with these states; in the frame's menus
// the connection rules are applied before a menu opens (UpdateConnectionCommands) and the
// selection rule by the view (OnUpdateSelectionCommand); the tool bar follows the connection's
// situations instead (SetToolbarState).
enum class Enabling {
  Always,
  WhileDisconnected,
  WhileConnected,
  WithSelection,
  WithSelectionOrConnected,
};

// Row ids besides command ids.
inline constexpr int kSeparatorRow = 0;
inline constexpr int kSubmenuRow = -1;    // opens the submenu named by submenu
inline constexpr int kOwnActionRow = -2;  // an action its owner keeps (Rename, Transcript, ...)

struct COMMAND_ROW {
  MenuPlace place;
  int id;
  const char* text = nullptr;
  const char* shortcut = nullptr;  // portable text ("Ctrl+O")
  QKeySequence::StandardKey standardKey = QKeySequence::UnknownKey;
  Enabling enabling = Enabling::Always;
  CommandOwner owner = CommandOwner::Commands;
  const char* icon = nullptr;  // tool bar: the resource name
  MenuPlace submenu = MenuPlace::File;
};

std::span<const COMMAND_ROW> CommandTable();
// True for the places of the frame's menu bar (not the context menu or the tool bar).
bool IsFrameMenuPlace(MenuPlace place);
// The first row of the frame's menus with a command id, or nullptr.
const COMMAND_ROW* FrameMenuRow(int id);
// The row of an action its owner keeps, by its text, or nullptr.
const COMMAND_ROW* OwnActionRow(const char* text);
// The row's shortcut, empty when it has none.
QKeySequence RowShortcut(const COMMAND_ROW& row);
// True when the rule enables an item in the given state.
bool RowEnabled(Enabling rule, bool connected, bool selected);
