/*
 * Keeps the commands of the menus and the tool bar in one constant array, together with the small
 * lookups that read it. CommandTable hands out the whole array for building, while FrameMenuRow
 * and OwnActionRow search it from the top for a single row, by id or by text. RowShortcut and
 * RowEnabled turn a row's fields into a key sequence and an enabled state. No function changes
 * anything, so the calls may come in any order.
 */
#include "app/command_table.h"

#include <QString>
#include <cstring>

namespace {

using enum MenuPlace;
using E = Enabling;
using O = CommandOwner;

// One id may stand in several places under different rules: ID_PROPERTIES needs a selection under
// File, but under Context a connection is enough. The {} before the rule is a zero StandardKey,
// which Qt defines as UnknownKey. Separators have a null text, and submenu counts only in
// kSubmenuRow rows; elsewhere it just holds its default, File.
const COMMAND_ROW kRows[] = {
    // File
    {File, ID_OPEN_CONNECTION, "&Open Connection", "Ctrl+O", {}, E::WhileDisconnected},
    {File, ID_CLOSE_CONNECTION, "&Close Connection", nullptr, {}, E::WhileConnected},
    {File, kSeparatorRow},
    {File, ID_NEW, "&New"},
    {File, ID_DELETE, "&Delete", nullptr, {}, E::WithSelection},
    {File, ID_PROPERTIES, "Pr&operties", nullptr, {}, E::WithSelection},
    {File, kSubmenuRow, "C&hange", nullptr, {}, E::Always, O::Commands, nullptr, FileChange},
    {FileChange, ID_CHANGE_DIRECTORY, "&Directory", nullptr, {}, E::WhileConnected},
    {FileChange, ID_CHMOD, "&Permissions (CHMOD)", nullptr, {}, E::WhileConnected},
    {File, kSeparatorRow},
    {File, ID_DOWNLOAD, "D&ownload ", nullptr, {}, E::WhileConnected},
    {File, ID_UPLOAD, "&Upload", nullptr, {}, E::WhileConnected},
    {File, ID_REFRESH, "R&efresh", "F5"},
    {File, kSeparatorRow},
    {File, ID_APP_EXIT, "E&xit", nullptr, {}, E::Always, O::Frame},
    // Edit
    {Edit, ID_CONNECTION_WIZARD, "Connection &Wizard", "Ctrl+N"},
    {Edit, ID_FIND, "&Find", "Ctrl+F"},
    {Edit, kSeparatorRow},
    {Edit, kOwnActionRow, "&Rename", "F2"},
    {Edit, kOwnActionRow, "Select &All", nullptr, QKeySequence::SelectAll},
    // View
    {View, ID_VIEW_LARGE, "&Large View ", nullptr, {}, E::Always, O::View},
    {View, ID_VIEW_SMALL, "S&mall View", nullptr, {}, E::Always, O::View},
    {View, ID_VIEW_LIST, "L&ist View", nullptr, {}, E::Always, O::View},
    {View, ID_VIEW_DETAILS, "&Detail View", nullptr, {}, E::Always, O::View},
    {View, kSeparatorRow, nullptr, nullptr, {}, E::Always, O::View},
    {View, kSubmenuRow, "Arrange &Icons", nullptr, {}, E::Always, O::View, nullptr, ViewArrange},
    {ViewArrange, ID_ARRANGE_NAME, "by Name", nullptr, {}, E::Always, O::View},
    {ViewArrange, ID_ARRANGE_TYPE, "by Type", nullptr, {}, E::Always, O::View},
    {ViewArrange, ID_ARRANGE_SIZE, "by Size", nullptr, {}, E::Always, O::View},
    {ViewArrange, ID_ARRANGE_DATE, "by Date", nullptr, {}, E::Always, O::View},
    {ViewArrange, kSeparatorRow, nullptr, nullptr, {}, E::Always, O::View},
    {ViewArrange, ID_AUTO_ARRANGE, "&Auto Arrange", nullptr, {}, E::Always, O::View},
    {View, kSeparatorRow, nullptr, nullptr, {}, E::Always, O::Transcript},
    {View, kOwnActionRow, "&Transcript", nullptr, {}, E::Always, O::Transcript},
    // Preferences
    {Preferences, ID_PREFERENCES, "&Preferences"},
    {Preferences, ID_TRANSFER_MODE, "&Transfer Mode"},
    // Help
    {Help, ID_HELP_TOPICS, "&Help Topics"},
    {Help, kSeparatorRow},
    {Help, ID_APP_ABOUT, "&About ", nullptr, {}, E::Always, O::Frame},
    // The list context menu
    {Context, ID_OPEN_CONNECTION, "&Open Connection", nullptr, {}, E::WhileDisconnected},
    {Context, ID_CLOSE_CONNECTION, "&Close Connection", nullptr, {}, E::WhileConnected},
    {Context, kSeparatorRow},
    {Context, kSubmenuRow, "C&hange", nullptr, {}, E::Always, O::Commands, nullptr, ContextChange},
    {ContextChange, ID_CHANGE_DIRECTORY, "&Directory", nullptr, {}, E::WhileConnected},
    {ContextChange, ID_CHMOD, "&Permissions (CHMOD)", nullptr, {}, E::WhileConnected},
    {Context, ID_DELETE, "&Delete", nullptr, {}, E::WithSelection},
    {Context, ID_NEW, "&New"},
    {Context, ID_PROPERTIES, "Pr&operties", nullptr, {}, E::WithSelectionOrConnected},
    {Context, kSeparatorRow},
    {Context, ID_DOWNLOAD, "D&ownload ", nullptr, {}, E::WhileConnected},
    {Context, ID_UPLOAD, "&Upload", nullptr, {}, E::WhileConnected},
    {Context, ID_TRANSFER_MODE, "&Transfer Mode"},
    {Context, kSeparatorRow},
    {Context, ID_REFRESH, "R&efresh"},
    // The tool bar (after the directory box and a separator): the tips and icons
    {ToolBar, ID_UP_ONE_LEVEL, "Up One Level", "Alt+Up", {}, E::Always, O::View, "up"},
    {ToolBar, kSeparatorRow},
    {ToolBar, ID_CONNECT, "Connect", nullptr, {}, E::Always, O::View, "connect"},
    {ToolBar, ID_DISCONNECT, "Disconnect", nullptr, {}, E::Always, O::View, "disconnect"},
    {ToolBar, ID_ABORT, "Abort", nullptr, {}, E::Always, O::View, "abort"},
    {ToolBar, kSeparatorRow},
    {ToolBar, ID_DELETE, "Delete", nullptr, {}, E::Always, O::View, "delete"},
    {ToolBar, ID_REFRESH, "Refresh", nullptr, {}, E::Always, O::View, "refresh"},
    {ToolBar, ID_PROPERTIES, "Properties", nullptr, {}, E::Always, O::View, "properties"},
    {ToolBar, ID_DOWNLOAD, "Download", nullptr, {}, E::Always, O::View, "download"},
    {ToolBar, ID_UPLOAD, "Upload", nullptr, {}, E::Always, O::View, "upload"},
    {ToolBar, kSeparatorRow},
    {ToolBar, ID_VIEW_LARGE, "Large Icons", nullptr, {}, E::Always, O::View, "large_icons"},
    {ToolBar, ID_VIEW_SMALL, "Small Icons", nullptr, {}, E::Always, O::View, "small_icons"},
    {ToolBar, ID_VIEW_LIST, "List", nullptr, {}, E::Always, O::View, "list"},
    {ToolBar, ID_VIEW_DETAILS, "Details", nullptr, {}, E::Always, O::View, "details"},
    {ToolBar, kSeparatorRow},
    {ToolBar,
     ID_TRANSFER_MODE,
     "Select Transfer Mode",
     nullptr,
     {},
     E::Always,
     O::View,
     "transfer_mode"},
    {ToolBar, ID_FIND, "Find in", nullptr, {}, E::Always, O::View, "find"},
};

}  // namespace

// The span points into static storage, as do the row pointers from the lookups below, so they stay
// valid for the whole run and nobody frees them.
std::span<const COMMAND_ROW> CommandTable() {
  return kRows;
}

// A new MenuPlace counts as part of the menu bar unless it is added to this test.
bool IsFrameMenuPlace(MenuPlace place) {
  return place != MenuPlace::Context && place != MenuPlace::ContextChange &&
         place != MenuPlace::ToolBar;
}

// The place test matters because ids repeat: ID_REFRESH gives the File row with F5, not the
// Context row without a shortcut. ID_UP_ONE_LEVEL, listed only under ToolBar, gives nullptr.
const COMMAND_ROW* FrameMenuRow(int id) {
  for (const COMMAND_ROW& row : kRows)
    if (row.id == id && IsFrameMenuPlace(row.place)) return &row;
  return nullptr;
}

// The text must match exactly, with its mnemonic sign: "&Rename" finds the row, "Rename" gives
// nullptr. Comparing the id first keeps strcmp away from the null text of separators, so a
// kOwnActionRow row must have a text.
const COMMAND_ROW* OwnActionRow(const char* text) {
  for (const COMMAND_ROW& row : kRows)
    if (row.id == kOwnActionRow && std::strcmp(row.text, text) == 0) return &row;
  return nullptr;
}

QKeySequence RowShortcut(const COMMAND_ROW& row) {
  // A standard key wins over the text, so Select &All follows the platform's own binding.
  if (row.standardKey != QKeySequence::UnknownKey) return QKeySequence(row.standardKey);
  if (!row.shortcut) return {};
  return QKeySequence(QString::fromLatin1(row.shortcut), QKeySequence::PortableText);
}

// With a connection and nothing selected, WithSelection gives false but WithSelectionOrConnected
// gives true.
bool RowEnabled(Enabling rule, bool connected, bool selected) {
  switch (rule) {
    case Enabling::Always:
      return true;
    case Enabling::WhileDisconnected:
      return !connected;
    case Enabling::WhileConnected:
      return connected;
    case Enabling::WithSelection:
      return selected;
    case Enabling::WithSelectionOrConnected:
      return selected || connected;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new rule is not handled.
  return true;
}
