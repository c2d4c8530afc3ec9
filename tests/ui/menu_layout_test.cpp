// The window's menus, the list's context menu and the tool bar, item by item: texts, ids,
// shortcuts, separators, submenus and the enabled states of the context menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "tests/ui/ui_test_util.h"
#include "tests/ui/view_cmd_env.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

namespace {

using Lines = std::vector<std::string>;

// "id text shortcut" per item (the objectName where the item has no id), "-" for a separator,
// ">title" ... "<" around a submenu.
void AppendLayout(const QWidget& widget, Lines& lines) {
  // Recurses depth first in the order of widget.actions(), so the lines follow the order on screen
  // and a moved item fails the comparison just as a missing one does.
  for (QAction* a : widget.actions()) {
    if (a->isSeparator()) {
      lines.push_back("-");
    } else if (a->menu()) {
      lines.push_back(">" + a->text().toStdString());
      AppendLayout(*a->menu(), lines);
      lines.push_back("<");
    } else {
      // An item with neither an id nor an objectName gives an empty key, and its line then starts
      // with the space before the text, as in " &Rename F2".
      const QString key =
          a->data().isValid() ? QString::number(a->data().toInt()) : a->objectName();
      std::string line = key.toStdString() + " " + a->text().toStdString();
      // PortableText keeps the key names independent of platform and language, so "Ctrl+O"
      // compares equal everywhere.
      if (!a->shortcut().isEmpty())
        line += " " + a->shortcut().toString(QKeySequence::PortableText).toStdString();
      lines.push_back(line);
    }
  }
}

// Starts the whole program for each test. Frame() and View() dereference what InitInstance has
// built, so they may be used only after SetUp has succeeded.
class ProgramMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here skips the test body, but gtest still calls TearDown.
    ASSERT_FALSE(folder_.dir().empty());
    ASSERT_TRUE(app_.InitInstance());
  }
  void TearDown() override { app_.ExitInstance(); }
  CMainFrame& Frame() { return *app_.MainFrame(); }
  CFerrowView& View() { return *dynamic_cast<CFerrowView*>(Frame().View()); }

  // Declared before app_, so the folder is constructed before the program object and destroyed
  // after it.
  uitest::ProgramFolder folder_{""};
  CFerrowApp app_{""};
};

// Compares the whole menu bar as one list. Adding, renaming or moving a command means changing the
// expected lines too, including trailing spaces such as the one in "D&ownload ".
TEST_F(ProgramMenusTest, TheMenuBarHoldsEveryCommandInItsPlace) {
  Lines got;
  for (QAction* menu : Frame().menuBar()->actions()) {
    got.push_back("[" + menu->text().toStdString() + "]");
    // Each entry of the menu bar must open a menu, because menu->menu() is dereferenced without a
    // check.
    AppendLayout(*menu->menu(), got);
  }
  const Lines expected = {
      "[&File]",
      "32776 &Open Connection Ctrl+O",
      "144 &Close Connection",
      "-",
      "32803 &New",
      "165 &Delete",
      "32790 Pr&operties",
      ">C&hange",
      "106 &Directory",
      "163 &Permissions (CHMOD)",
      "<",
      "-",
      "172 D&ownload ",
      "215 &Upload",
      "32801 R&efresh F5",
      "-",
      "57665 E&xit",
      "[&Edit]",
      "169 Connection &Wizard Ctrl+N",
      "276 &Find Ctrl+F",
      "-",
      " &Rename F2",
      " Select &All Ctrl+A",
      "[&View]",
      "32772 &Large View ",
      "32773 S&mall View",
      "32771 L&ist View",
      "32774 &Detail View",
      "-",
      ">Arrange &Icons",
      "32816 by Name",
      "32817 by Type",
      "32818 by Size",
      "32819 by Date",
      "-",
      "32820 &Auto Arrange",
      "<",
      "-",
      "Transcript &Transcript",
      "[&Preferences]",
      "32807 &Preferences",
      "274 &Transfer Mode",
      "[&Help]",
      "57670 &Help Topics",
      "-",
      "57664 &About ",
  };
  EXPECT_EQ(got, expected);
}

// The texts differ from those in the menus for the same ids: 32776 is "Connect" here and "&Open
// Connection" in the File menu. The directory box has no id, name or text, so its line is a single
// space.
TEST_F(ProgramMenusTest, TheToolBarHoldsItsButtonsInOrder) {
  Lines got;
  AppendLayout(*View().ToolBar(), got);
  // The directory box, then the buttons with their tips.
  const Lines expected = {
      " ",  // the directory box
      "-",
      "32793 Up One Level Alt+Up",
      "-",
      "32776 Connect",
      "144 Disconnect",
      "107 Abort",
      "-",
      "165 Delete",
      "32801 Refresh",
      "32790 Properties",
      "172 Download",
      "215 Upload",
      "-",
      "32772 Large Icons",
      "32773 Small Icons",
      "32771 List",
      "32774 Details",
      "-",
      "274 Select Transfer Mode",
      "276 Find in",
  };
  EXPECT_EQ(got, expected);
}

// Every command row of the table is an item of its menu, and each item runs its own command.
TEST_F(ProgramMenusTest, EveryTableCommandIsAnItemOfItsMenu) {
  for (const COMMAND_ROW& row : CommandTable()) {
    // Rows without a positive id can't be looked up by id, and rows placed outside the frame's
    // menus have no menu to search.
    if (row.id <= 0 || !IsFrameMenuPlace(row.place)) continue;
    QMenu* menu = Frame().Menu(row.place);
    ASSERT_NE(menu, nullptr) << row.text;
    QAction* item = nullptr;
    // Only the menu's direct items are searched, not those in submenus. An item without data reads
    // as 0, which can't match because row.id is above 0 here.
    for (QAction* a : menu->actions())
      if (a->data().toInt() == row.id) item = a;
    ASSERT_NE(item, nullptr) << row.id << " " << row.text;
    EXPECT_EQ(item->text().toStdString(), row.text);
    // Compares pointers, so FindAction must return this very item and not another one with the
    // same id.
    EXPECT_EQ(Frame().FindAction(row.id), item) << row.id << ": one item per id in the menus";
  }
}

// One folder and one file in the Unix listing format; the file README is what the last context
// menu case selects.
const char kListing[] =
    "drwxr-xr-x   2 user  group     4096 Jan  1 00:00 pub\r\n"
    "-rw-r--r--   1 user  group     1000 Jan  1 00:00 README\r\n";

class ContextMenuTest : public viewcmd::ScriptedProfileTest {
 protected:
  ContextMenuTest() : ScriptedProfileTest(kListing) {}
  // The enabled items of the context menu, by id.
  std::vector<int> EnabledItems() {
    // Built with a null parent, so the unique_ptr deletes the menu. The ids are copied out as
    // plain integers and outlive it.
    std::unique_ptr<QMenu> menu(Commands().BuildContextMenu(nullptr));
    std::vector<int> ids;
    // A lambda can't name itself, so it receives itself as self. The explicit void return type is
    // needed because the recursive call comes before a return type could be deduced.
    auto collect = [&ids](const QMenu& m, auto& self) -> void {
      for (QAction* a : m.actions()) {
        if (a->menu())
          self(*a->menu(), self);
        else if (!a->isSeparator() && a->isEnabled())
          ids.push_back(a->data().toInt());
      }
    };
    collect(*menu, collect);
    return ids;
  }
};

// The expected ids are in menu order. A selection adds ID_DELETE and ID_PROPERTIES among the
// profiles, but only ID_DELETE in a remote folder, where Properties is enabled already.
TEST_F(ContextMenuTest, ItsItemsFollowTheConnectionAndTheSelection) {
  struct Case {
    bool connected;
    const char* selected;  // nullptr: nothing selected
    std::vector<int> enabled;
  };
  // The profile cases must come first: the loop connects when a case asks for it but does not
  // disconnect again.
  const Case cases[] = {
      // The profile folder.
      {false, nullptr, {ID_OPEN_CONNECTION, ID_NEW, ID_TRANSFER_MODE, ID_REFRESH}},
      {false,
       "Scripted",
       {ID_OPEN_CONNECTION, ID_DELETE, ID_NEW, ID_PROPERTIES, ID_TRANSFER_MODE, ID_REFRESH}},
      // A remote folder.
      {true,
       nullptr,
       {ID_CLOSE_CONNECTION, ID_CHANGE_DIRECTORY, ID_CHMOD, ID_NEW, ID_PROPERTIES, ID_DOWNLOAD,
        ID_UPLOAD, ID_TRANSFER_MODE, ID_REFRESH}},
      {true,
       "README",
       {ID_CLOSE_CONNECTION, ID_CHANGE_DIRECTORY, ID_CHMOD, ID_DELETE, ID_NEW, ID_PROPERTIES,
        ID_DOWNLOAD, ID_UPLOAD, ID_TRANSFER_MODE, ID_REFRESH}},
  };
  for (const Case& c : cases) {
    if (c.connected && !session_->m_bConnected) Connect();
    if (c.selected) {
      Select({c.selected});
    } else {
      // The selection carries over from the case before, so it is cleared explicitly when a case
      // wants none.
      View().SelectionModel()->clearSelection();
    }
    EXPECT_EQ(EnabledItems(), c.enabled)
        << (c.connected ? "connected, " : "profiles, ") << (c.selected ? c.selected : "none");
  }
}

}  // namespace
