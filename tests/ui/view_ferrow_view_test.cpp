// The browser view as a person meets it: the profile folder at start with its totals, the tool
// bar with its tips and states, the four view styles over one model, sorting commands, the
// directory box, the title, and a real directory listed from pyftpdlib.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QListView>
#include <QSignalSpy>
#include <QToolBar>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_host.h"
#include "view/ferrow_view.h"

namespace fs = std::filesystem;

namespace {

// Both tests that check which buttons are enabled loop over this list, so a button left out of it
// is checked by neither.
const int kAllButtons[] = {ID_UP_ONE_LEVEL, ID_CONNECT,       ID_DISCONNECT, ID_ABORT,
                           ID_DELETE,       ID_REFRESH,       ID_PROPERTIES, ID_DOWNLOAD,
                           ID_UPLOAD,       ID_VIEW_LARGE,    ID_VIEW_SMALL, ID_VIEW_LIST,
                           ID_VIEW_DETAILS, ID_TRANSFER_MODE, ID_FIND};

// Builds one listing row from the text a server would send. An empty size makes the row a
// "Folder". The date stays text, either with a time and no year ("Jan  2 09:00") or with a year
// ("Jan 18  2023"), because the sort tests depend on that difference.
FTP_ENTRY Remote(const std::string& name, const std::string& size, const std::string& date) {
  FTP_ENTRY e;
  e.szName = name;
  e.szSize = size;
  e.szDate = date;
  e.szTypeName = size.empty() ? "Folder" : "Text";
  e.szLinks = "1";
  return e;
}

// Fresh settings, registry, profile file and program folder per test; the view under test.
class ViewEnv {
 public:
  // Must run before MakeView, which dereferences session_. A failed ASSERT leaves just this
  // function, which has to return void for ASSERT to compile.
  void SetUpEnv() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ferrow-view-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The settings are one object for the whole process. Assigning a default-built value first
    // drops whatever an earlier test changed; the lines below then set what this environment
    // needs.
    ProgramSettings() = PROGRAM_SETTINGS{};
    ProgramSettings().strProgramDir = dir_.string() + "/";
    ProgramSettings().strProfileIndex = (dir_ / "Profiles.ini").string();
    ProgramSettings().strTitle = "Ferrow";
    ProgramSettings().nTimeLimit = 10;
    plat::TheRegistry().SetFolder((dir_ / "registry").string());
    // The variable belongs to the process and stays set after the test. The last argument, 1,
    // makes the next test's folder replace this one.
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    session_ = std::make_unique<CFtpSession>(host_);
  }
  // Takes things down in the reverse order of their use: first the view, which was built on the
  // session and the list helper, then the rows, then the session. The list helper is shared by the
  // whole process, so rows left in it would show up in the next test.
  void TearDownEnv() {
    view_.reset();
    TheListHelper().Clear(ListTable::Remote);
    TheListHelper().Clear(ListTable::Profiles);
    session_.reset();
    // The registry is pointed away from the folder before the folder is deleted below.
    plat::TheRegistry().SetFolder("");
    ProgramSettings() = PROGRAM_SETTINGS{};
    fs::remove_all(dir_);
  }

  // Writes [_defaults] and then count profiles numbered from 0, so WriteProfiles(3) gives "Site 0"
  // to "Site 2" with hosts h0 to h2. The [_defaults] section is no row of its own: 12 profiles
  // make 12 rows. ICON=,1 names no file, which leads to the built-in icon. The stream closes on
  // return, so the text is on disk before OnCreate reads it.
  void WriteProfiles(int count) {
    std::ofstream out(ProgramSettings().strProfileIndex);
    out << "[_defaults]\nHOST=x\n";
    for (int i = 0; i < count; ++i) out << "[Site " << i << "]\nHOST=h" << i << "\nICON=,1\n";
  }
  // Does not call OnCreate, which leaves the test room to write profiles, set the clock or attach
  // a model tester before the profile folder is loaded. A second call destroys the first view, and
  // references to it dangle.
  CFerrowView& MakeView() {
    view_ = std::make_unique<CFerrowView>(*session_, TheListHelper());
    view_->resize(640, 400);
    return *view_;
  }
  // Puts rows in place without a server, so the connected flag is set by hand. The rows are in no
  // sorted order, and the sizes tell numbers from text: as numbers 9 comes before 10 and 2048, as
  // text "9" would come last.
  void FillRemote() {
    session_->m_bConnected = 1;
    TheListHelper().SetRows(
        ListTable::Remote,
        {Remote("b.txt", "10", "Jan  2 09:00"), Remote("pub", "", "Dec  5 10:00"),
         Remote("A.txt", "9", "Feb 10 12:00"), Remote("c.txt", "2048", "Jan 18  2023")});
  }
  // Reads the names through the model, row by row, so the result is the order the view shows after
  // sorting. Needs MakeView first.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int r = 0; r < view_->Model().rowCount(); ++r)
      names.push_back(view_->Model().Record(r).szName);
    return names;
  }

  fs::path dir_;
  // Members are destroyed in reverse order, so the host outlives the session built on it, and the
  // session outlives the view.
  ScriptedHost host_;
  std::unique_ptr<CFtpSession> session_;
  std::unique_ptr<CFerrowView> view_;
};

// ViewEnv is no gtest fixture itself. That lets this class inherit it, while ViewServerTest, which
// already has a fixture as its base, holds one as a member.
class ViewTest : public ::testing::Test, public ViewEnv {
 protected:
  void SetUp() override { SetUpEnv(); }
  void TearDown() override { TearDownEnv(); }
};

TEST_F(ViewTest, StartShowsTheProfileFolderWithItsTotalsAndTheStartButtons) {
  WriteProfiles(12);
  CFerrowView& view = MakeView();
  // Attached before OnCreate so that the first fill of the model is watched too. In Fatal mode an
  // inconsistent index or signal aborts the run at the place where it happens.
  QAbstractItemModelTester tester(&view.Model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  view.OnCreate();
  EXPECT_TRUE(fs::is_directory(dir_ / "Cache"));
  ASSERT_EQ(view.Model().rowCount(), 12);
  EXPECT_EQ(view.Model().index(0, 0).data().toString(), QStringLiteral("Site 0"));
  // Column 2 holds the type text, the same column that shows "Folder" for a remote directory.
  EXPECT_EQ(view.Model().index(0, 2).data().toString(), QStringLiteral("Connection Profile"));
  EXPECT_FALSE(view.Model().index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull())
      << "an unusable icon reference shows the built-in profile icon";
  EXPECT_EQ(view.m_strStatusCount, "12 object(s)");
  EXPECT_EQ(view.m_strStatusSize, "");

  for (int id : kAllButtons) {
    // The seven buttons named here start disabled. Of the fifteen in the list that leaves eight
    // enabled, Abort, Select Transfer Mode and Find among them, although nothing is connected yet.
    const bool enabled = id != ID_UP_ONE_LEVEL && id != ID_DISCONNECT && id != ID_DELETE &&
                         id != ID_REFRESH && id != ID_PROPERTIES && id != ID_DOWNLOAD &&
                         id != ID_UPLOAD;
    EXPECT_EQ(view.IsButtonEnabled(id), enabled) << id;
  }
  // The default settings give view style 0, which is Large Icons.
  EXPECT_TRUE(view.IsButtonChecked(ID_VIEW_LARGE));
  EXPECT_FALSE(view.IsButtonChecked(ID_VIEW_DETAILS));
}

TEST_F(ViewTest, ProfileIconsComeFromTheirReferencesOrAreTheBuiltInOne) {
  fs::create_directories(dir_ / "a,b");
  // One plain colour lets isRed recognise the file's icon from a single pixel; the built-in icon
  // is not red at that point.
  QImage red(32, 32, QImage::Format_ARGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString((dir_ / "red.png").string())));
  ASSERT_TRUE(red.save(QString::fromStdString((dir_ / "a,b/red.png").string())));
  // The unnamed stream is destroyed at the end of this statement, which flushes the file before
  // OnCreate reads it. The profiles become rows 0 to 3 in the order written.
  std::ofstream(ProgramSettings().strProfileIndex)
      << "[NoComma]\nICON=" << (dir_ / "red.png").string() << "\n"
      << "[WithIndex]\nICON=" << (dir_ / "red.png").string() << ",0\n"
      << "[CommaInFolder]\nICON=" << (dir_ / "a,b/red.png").string() << "\n"
      << "[NoFile]\nICON=,0\n";
  CFerrowView& view = MakeView();
  view.OnCreate();
  ASSERT_EQ(view.Model().rowCount(), 4);
  // Looks at the middle pixel of the 32 x 32 icon, away from the edges. QColor made from a pixel
  // value ignores its alpha, so the comparison is by colour alone.
  auto isRed = [&](int row) {
    const QIcon icon = view.Model().index(row, 0).data(Qt::DecorationRole).value<QIcon>();
    EXPECT_FALSE(icon.isNull()) << row;
    return QColor(icon.pixmap(32).toImage().pixel(16, 16)) == QColor(Qt::red);
  };
  EXPECT_TRUE(isRed(0)) << "no comma: icon 0 of the file";
  EXPECT_TRUE(isRed(1));
  EXPECT_FALSE(isRed(2)) << "split at the comma in the folder name: the built-in icon";
  EXPECT_FALSE(isRed(3));
}

TEST_F(ViewTest, ToolBarHoldsTheDirectoryBoxAndTheButtonsInOrderWithTheirTips) {
  CFerrowView& view = MakeView();
  // OnCreate is not called here, so the bar has to be complete once the view is constructed.
  const QList<QAction*> actions = view.ToolBar()->actions();
  std::vector<int> ids;
  std::vector<QString> tips;
  for (QAction* a : actions) {
    // Separators are asked about first because they carry no data either and would otherwise be
    // noted as the directory box.
    if (a->isSeparator()) {
      ids.push_back(0);
    } else if (a->data().isValid()) {
      ids.push_back(a->data().toInt());
      tips.push_back(a->toolTip());
      EXPECT_FALSE(a->icon().isNull()) << a->data().toInt();
    } else {
      ids.push_back(-1);  // the directory box
    }
  }
  // Plain numbers pin the ids themselves; with the ID_ names a changed constant would go
  // unnoticed. The row reads: directory box, separator, 32793 for Up One Level, separator, 32776
  // for Connect, and so on.
  EXPECT_EQ(ids,
            (std::vector<int>{-1,  0,   32793, 0,     32776, 144,   107,   0, 165, 32801, 32790,
                              172, 215, 0,     32772, 32773, 32771, 32774, 0, 274, 276}));
  // Tips are gathered from the buttons alone. The 21 entries above, less five separators and the
  // directory box, leave these 15.
  EXPECT_EQ(tips, (std::vector<QString>{"Up One Level", "Connect", "Disconnect", "Abort", "Delete",
                                        "Refresh", "Properties", "Download", "Upload",
                                        "Large Icons", "Small Icons", "List", "Details",
                                        "Select Transfer Mode", "Find in"}));
  QComboBox* box = view.DirectoryBox();
  EXPECT_EQ(box->objectName(), QStringLiteral("61210"));
  EXPECT_TRUE(box->isEditable());
  EXPECT_EQ(box->width(), 300);
}

TEST_F(ViewTest, ToolBarStatesFollowTheSituations) {
  CFerrowView& view = MakeView();
  view.OnCreate();
  struct Step {
    ToolbarState state;
    std::vector<int> enabled;
    std::vector<int> disabled;
  };
  // Each row lists the buttons that its state sets; a button in neither list must keep the value
  // it had. Lost and Closed differ in just this way: Closed also disables Delete (165) and
  // Properties (32790), while Lost leaves them as they were.
  const Step steps[] = {
      {ToolbarState::Connected, {144, 107, 32793, 172, 215, 32801}, {32776, 32790, 165}},
      {ToolbarState::SelectionChanged, {32790, 165}, {}},
      {ToolbarState::Reloaded, {}, {165, 32790}},
      {ToolbarState::Lost, {32776}, {144, 107, 32793, 172, 215, 32801}},
      {ToolbarState::Closed, {32776}, {144, 107, 32793, 172, 215, 32801, 32790, 165}},
  };
  for (const Step& step : steps) {
    // Each state is tried from all buttons on and from all off, because one start cannot tell an
    // untouched button from one set to the value it already had. Reloaded must turn Delete off,
    // for example, and that shows only when Delete starts on.
    for (bool start : {true, false}) {
      for (int id : kAllButtons) view.EnableButton(id, start);
      view.SetToolbarState(step.state);
      for (int id : kAllButtons) {
        bool expected = start;
        if (std::count(step.enabled.begin(), step.enabled.end(), id)) expected = true;
        if (std::count(step.disabled.begin(), step.disabled.end(), id)) expected = false;
        EXPECT_EQ(view.IsButtonEnabled(id), expected)
            << "state " << static_cast<int>(step.state) << " button " << id;
      }
    }
  }
}

class ViewStyleTest : public ViewTest, public ::testing::WithParamInterface<int> {};

TEST_P(ViewStyleTest, EveryStyleShowsTheSameItemsFromOneModel) {
  const int style = GetParam();
  // Set before the view is made, since the style at start comes from the settings.
  ProgramSettings().nViewStyle = style;
  WriteProfiles(3);
  CFerrowView& view = MakeView();
  view.OnCreate();
  view.show();
  // Indexed by style number, not by place on the tool bar: 0 Large Icons, 1 Details, 2 Small
  // Icons, 3 List. The end of the test uses it again to find the command for the next style.
  const int checked[] = {ID_VIEW_LARGE, ID_VIEW_DETAILS, ID_VIEW_SMALL, ID_VIEW_LIST};
  for (int id : {ID_VIEW_LARGE, ID_VIEW_DETAILS, ID_VIEW_SMALL, ID_VIEW_LIST})
    EXPECT_EQ(view.IsButtonChecked(id), id == checked[style]) << id;
  EXPECT_EQ(view.ViewType(), style);

  auto* shown = qobject_cast<QAbstractItemView*>(view.CurrentListWidget());
  ASSERT_NE(shown, nullptr);
  // Details is shown by the tree; the other three styles share one list widget. The casts give
  // both arms of the conditional the same type.
  EXPECT_EQ(shown, style == VIEW_REPORT ? static_cast<QAbstractItemView*>(view.TreeView())
                                        : static_cast<QAbstractItemView*>(view.ListView()));
  EXPECT_EQ(shown->model(), &view.Model());
  EXPECT_EQ(shown->selectionModel(), view.SelectionModel());
  if (style != VIEW_REPORT) {
    const QListView* list = view.ListView();
    EXPECT_EQ(list->viewMode(), style == VIEW_ICON ? QListView::IconMode : QListView::ListMode);
    EXPECT_EQ(list->iconSize(), style == VIEW_ICON ? QSize(32, 32) : QSize(16, 16));
    EXPECT_EQ(list->flow(), style == VIEW_LIST ? QListView::TopToBottom : QListView::LeftToRight);
    EXPECT_TRUE(list->uniformItemSizes());
    EXPECT_EQ(list->layoutMode(), QListView::Batched);
  }

  // Every item gets a place on the screen, with the same text.
  QElapsedTimer timer;
  // A batched list lays out its items in portions from the event loop, so a row may have no valid
  // rectangle right after show(). Events are processed until each row has one or 3 seconds pass,
  // and a row never placed then fails the check below instead of hanging the test.
  timer.start();
  auto allPlaced = [&] {
    for (int r = 0; r < view.Model().rowCount(); ++r) {
      if (!shown->visualRect(view.Model().index(r, 0)).isValid()) return false;
    }
    return true;
  };
  while (!allPlaced() && timer.elapsed() < 3000) QApplication::processEvents();
  EXPECT_TRUE(allPlaced());
  // The way back: the centre of row 2's rectangle must lead to row 2 again, which is "Site 2"
  // because the profiles count from 0.
  QModelIndex hit = shown->indexAt(shown->visualRect(view.Model().index(2, 0)).center());
  EXPECT_EQ(hit.row(), 2);
  EXPECT_EQ(hit.data().toString(), QStringLiteral("Site 2"));

  // A selection made in one style is the selection of every other.
  view.SelectionModel()->select(view.Model().index(1, 0),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The next style, wrapping from 3 to 0. Over the four cases this covers a switch from the list
  // to the tree (0 to 1) and from the tree to the list (1 to 2), where the selection has to
  // survive a change of widget.
  const int other = (style + 1) % 4;
  view.RunCommand(checked[other]);
  EXPECT_EQ(view.ViewType(), other);
  EXPECT_EQ(view.SelectedRows(), std::vector<int>{1});
}

// Turns the style number into the last part of the test name. The order must match the style
// numbers, and a value added to the suite below needs a name here, or the index runs past the
// array.
std::string StyleName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"LargeIcons", "Details", "SmallIcons", "List"};
  return kNames[info.param];
}
INSTANTIATE_TEST_SUITE_P(Styles, ViewStyleTest, ::testing::Values(0, 1, 2, 3), StyleName);

TEST_F(ViewTest, ViewCommandsKeepTheSortColumnAndLeaveTheButtonChecks) {
  CFerrowView& view = MakeView();
  view.OnCreate();
  FillRemote();
  EXPECT_TRUE(view.RunCommand(ID_ARRANGE_SIZE));
  EXPECT_EQ(view.m_nSortColumn, 1);
  // The folder has no size and comes first, then 9, 10 and 2048 compared as numbers.
  EXPECT_EQ(Names(), (std::vector<std::string>{"pub", "A.txt", "b.txt", "c.txt"}));

  // The new rows arrive in the order 5, 1, 3. Names in the order y, x, z after the switch to
  // Details show that the size column outlived both the refill and the change of style.
  TheListHelper().SetRows(ListTable::Remote,
                          {Remote("z", "5", ""), Remote("y", "1", ""), Remote("x", "3", "")});
  EXPECT_TRUE(view.RunCommand(ID_VIEW_DETAILS));
  EXPECT_EQ(view.ViewType(), VIEW_REPORT);
  EXPECT_EQ(Names(), (std::vector<std::string>{"y", "x", "z"})) << "sorted again by size";
  EXPECT_TRUE(view.IsButtonChecked(ID_VIEW_LARGE)) << "a menu command checks no button";
  EXPECT_FALSE(view.IsButtonChecked(ID_VIEW_DETAILS));

  view.Action(ID_VIEW_SMALL)->trigger();  // a tool bar click checks its own button
  EXPECT_EQ(view.ViewType(), VIEW_SMALLICON);
  EXPECT_TRUE(view.IsButtonChecked(ID_VIEW_SMALL));
  EXPECT_FALSE(view.IsButtonChecked(ID_VIEW_LARGE));
  EXPECT_EQ(view.m_nSortColumn, 1);
}

TEST_F(ViewTest, ArrangeSortsAndASecondHeaderClickReversesTheOrder) {
  CFerrowView& view = MakeView();
  // A fixed clock of March 2026 keeps the result independent of the day the test runs. A date
  // without a year in a later month falls in the year before: "Dec  5" is in 2025, while "Jan  2"
  // and "Feb 10" are in 2026.
  view.SetClock([] { return ListClock{2026, 3}; });
  view.OnCreate();
  FillRemote();
  view.RunCommand(ID_ARRANGE_DATE);
  EXPECT_EQ(view.m_nSortColumn, 3);
  EXPECT_EQ(view.m_bDateAscending, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.txt", "pub", "b.txt", "A.txt"}))
      << "December without a year is last December";
  view.RunCommand(ID_ARRANGE_NAME);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A.txt", "b.txt", "c.txt", "pub"}));
  EXPECT_TRUE(view.RunCommand(ID_AUTO_ARRANGE));
  EXPECT_EQ(view.m_nSortColumn, 0);

  QHeaderView* header = view.TreeView()->header();
  const std::vector<std::string> newestFirst{"A.txt", "b.txt", "pub", "c.txt"};
  const std::vector<std::string> oldestFirst{"c.txt", "pub", "b.txt", "A.txt"};
  // Each click: the column, the order it leaves, the arrow, the date direction after it.
  struct Click {
    int column;
    std::vector<std::string> names;
    Qt::SortOrder arrow;
    int dateAscending;
  };
  // The clicks form a chain, each starting from the state the one before left, so the rows cannot
  // be reordered. Clicks on Modified and Size both flip the date flag, clicks on Name do not, and
  // Modified sorts by the flag after its own flip. From 1, the three Modified clicks give 0, 1, 0;
  // the two Size clicks 1, 0; the next Modified click gives 1, so oldest first; Name keeps 1; the
  // last Modified click gives 0.
  const Click clicks[] = {
      {0, {"pub", "c.txt", "b.txt", "A.txt"}, Qt::DescendingOrder, 1},  // sorted by Name already
      {0, {"A.txt", "b.txt", "c.txt", "pub"}, Qt::AscendingOrder, 1},
      {3, newestFirst, Qt::DescendingOrder, 0},  // a first click on Modified: newest first
      {3, oldestFirst, Qt::AscendingOrder, 1},
      {3, newestFirst, Qt::DescendingOrder, 0},
      {1, {"pub", "A.txt", "b.txt", "c.txt"}, Qt::AscendingOrder, 1},  // turns the date flag
      {1, {"c.txt", "b.txt", "A.txt", "pub"}, Qt::DescendingOrder, 0},
      {3, oldestFirst, Qt::AscendingOrder, 1},
      {0, {"A.txt", "b.txt", "c.txt", "pub"}, Qt::AscendingOrder, 1},  // Name keeps it
      {3, newestFirst, Qt::DescendingOrder, 0},
  };
  for (const Click& c : clicks) {
    SCOPED_TRACE(testing::Message() << "click on column " << c.column);
    view.OnColumnClick(c.column);
    EXPECT_EQ(view.m_nSortColumn, c.column);
    EXPECT_EQ(Names(), c.names);
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), c.column);
    EXPECT_EQ(header->sortIndicatorOrder(), c.arrow);
    EXPECT_EQ(view.m_bDateAscending, c.dateAscending);
  }

  // Sends the header's own signal rather than calling OnColumnClick, which proves the two are
  // connected.
  view.TreeView()->header()->sectionClicked(5);
  EXPECT_EQ(view.m_nSortColumn, 5);
}

// The order chosen stays when the list is filled again (another folder, a refresh).
TEST_F(ViewTest, AChosenOrderIsKeptAcrossFills) {
  CFerrowView& view = MakeView();
  view.OnCreate();
  FillRemote();
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.txt", "pub", "A.txt", "c.txt"}))
      << "unsorted until asked: the listing's order";
  // The list is unsorted so far, so the first click sorts by name ascending and the second
  // reverses it. The refill m, z, a must therefore show as z, m, a.
  view.OnColumnClick(0);
  view.OnColumnClick(0);
  TheListHelper().SetRows(ListTable::Remote,
                          {Remote("m", "1", ""), Remote("z", "2", ""), Remote("a", "3", "")});
  EXPECT_EQ(Names(), (std::vector<std::string>{"z", "m", "a"}));
  EXPECT_EQ(view.TreeView()->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(ViewTest, SizeThenModifiedFromStartUpSortsOldestFirst) {
  CFerrowView& view = MakeView();
  view.SetClock([] { return ListClock{2026, 3}; });
  view.OnCreate();
  FillRemote();
  // Size and Modified each flip the date flag, so after these two clicks it is back at its
  // starting value of 1 and Modified sorts oldest first. A single click on Modified from the same
  // start would give newest first.
  view.OnColumnClick(1);
  view.OnColumnClick(3);
  EXPECT_EQ(view.m_bDateAscending, 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.txt", "pub", "b.txt", "A.txt"}));
}

// A date with its year stays in that year; dates in another language are unknown and keep
// together at one end, in the order of the listing.
TEST_F(ViewTest, ModifiedSortKeepsExplicitYearsAndPutsUnknownDatesAtOneEnd) {
  CFerrowView& view = MakeView();
  view.SetClock([] { return ListClock{2026, 3}; });
  view.OnCreate();
  session_->m_bConnected = 1;
  // "Dec 31  2026" lies after the clock's month yet must stay in 2026 and sort last. The French
  // dates are unknown even where a year is given, as in fr3. Its literal is split because a hex
  // escape takes in all hex digits that follow, and the "c" would become part of it.
  TheListHelper().SetRows(
      ListTable::Remote,
      {Remote("fr1", "1", "janv. 18 14:22"), Remote("end", "1", "Dec 31  2026"),
       Remote("jan", "1", "Jan  2 09:00"), Remote("fr2", "1", "f\xc3\xa9vr. 3 10:00"),
       Remote("dec", "1", "Dec  5 10:00"),
       Remote("fr3", "1",
              "d\xc3\xa9"
              "c. 1  2025")});
  view.RunCommand(ID_ARRANGE_DATE);
  EXPECT_EQ(Names(), (std::vector<std::string>{"fr1", "fr2", "fr3", "dec", "jan", "end"}));
  view.OnColumnClick(3);
  // Reversing turns the known dates round and moves the unknown ones to the other end, but fr1,
  // fr2, fr3 keep the order of the listing among themselves.
  EXPECT_EQ(view.m_bDateAscending, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"end", "jan", "dec", "fr1", "fr2", "fr3"}));
}

TEST_F(ViewTest, TotalsCountEveryItemUnlessSomethingIsSelected) {
  CFerrowView& view = MakeView();
  view.OnCreate();
  FillRemote();
  view.ShowListTotals();
  EXPECT_EQ(view.m_strStatusCount, "4 object(s)");
  // 10 + 9 + 2048 is 2067 bytes. The folder's empty size adds nothing here, though the folder is
  // one of the four objects.
  EXPECT_EQ(view.m_strStatusSize, "2 KB");
  // Set by hand as a marker. With a row selected, ShowListTotals must leave this text alone;
  // otherwise it would read "4 object(s)" again.
  view.m_strStatusCount = "1 object(s) selected";
  view.SelectionModel()->select(view.Model().index(0, 0), QItemSelectionModel::Select);
  view.ShowListTotals();
  EXPECT_EQ(view.m_strStatusCount, "1 object(s) selected");
}

TEST_F(ViewTest, DeleteAndPropertiesMenuItemsFollowTheSelection) {
  CFerrowView& view = MakeView();
  view.OnCreate();
  FillRemote();
  QAction item(QStringLiteral("&Delete"));
  // Raised beforehand to show a side effect: updating the menu item with nothing selected also
  // drops a pending abort request.
  session_->RequestAbort();
  view.OnUpdateSelectionCommand(&item);
  EXPECT_FALSE(item.isEnabled());
  EXPECT_FALSE(session_->AbortRequested());
  view.SelectionModel()->select(view.Model().index(2, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view.OnUpdateSelectionCommand(&item);
  EXPECT_TRUE(item.isEnabled());
}

TEST_F(ViewTest, DirectoryBoxRemembersEachPathOnceAndReportsTheChoiceAsBytes) {
  CFerrowView& view = MakeView();
  QComboBox* box = view.DirectoryBox();
  view.RememberDirectory("/pub/docs");
  view.RememberDirectory("/pub");
  EXPECT_EQ(box->count(), 2) << "/pub is not taken for /pub/docs";
  EXPECT_EQ(box->currentText(), QStringLiteral("/pub"));
  // A path already in the box is made current again instead of being added. New paths go to the
  // end, so /pub/docs stays at index 0 and /pub at 1.
  view.RememberDirectory("/pub/docs");
  EXPECT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentIndex(), 0);
  view.RememberDirectory("/PUB");
  EXPECT_EQ(box->count(), 3) << "remote paths differ by case";
  // The single byte E9 is not valid UTF-8. The box shows it as an accented e, but the path must go
  // back to the server in the bytes it came in.
  view.RememberDirectory("/caf\xe9");
  EXPECT_EQ(box->currentText(), QString::fromUtf8("/caf\xc3\xa9"));

  std::vector<std::string> chosen;
  QObject::connect(&view, &CFerrowView::DirectorySelected,
                   [&](const std::string& path) { chosen.push_back(path); });
  // Index 3 is the fourth path remembered, the accented one. The signal has to carry the original
  // byte, not the two UTF-8 bytes of the text shown.
  box->activated(3);
  EXPECT_EQ(chosen, std::vector<std::string>{"/caf\xe9"});

  view.ResetDirectoryBox();
  // The box is editable, so its text is checked apart from its entries.
  EXPECT_EQ(box->count(), 0);
  EXPECT_EQ(box->currentText(), QString());
}

TEST_F(ViewTest, TitleAndReplyPath) {
  CFerrowView& view = MakeView();
  view.SetTitle();
  session_->m_bConnected = 1;
  session_->m_strHost = "ftp.example.org";
  view.SetTitle();
  // Without a connection the title is the program's alone; with one it is the host, a space, a
  // dash and the program title, with no space after the dash.
  EXPECT_EQ(host_.frameTitles, (std::vector<std::string>{"Ferrow", "ftp.example.org -Ferrow"}));
  // The session keeps the whole reply line; ReplyDirPath takes the part between the quotes.
  session_->m_szCurDir = "257 \"/pub/win95\" is current directory.";
  EXPECT_EQ(view.ReplyDirPath(), "/pub/win95");
}

class ViewServerTest : public testsupport::RealServerTest {
 protected:
  ViewEnv env_;
  void SetUp() override {
    // The environment is set up before the server, so TearDownEnv has something to take down even
    // when no server could be started.
    env_.SetUpEnv();
    RealServerTest::SetUp();
  }
  void TearDown() override { env_.TearDownEnv(); }
};

TEST_F(ViewServerTest, ConnectedViewListsTheRemoteDirectoryWithTypesAndTotals) {
  if (!server_) return;
  server().writeFile("notes.txt", std::string(1500, 'x'));
  server().writeFile("photo.png", std::string(10, 'p'));
  server().writeFile("README", "read me");
  server().makeDir("pub");
  CFtpSession& ftp = *env_.session_;
  CFerrowView& view = env_.MakeView();
  QAbstractItemModelTester tester(&view.Model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  view.OnCreate();
  ASSERT_EQ(ftp.ConnectSequence("127.0.0.1:" + std::to_string(server().port()), server().user(),
                                server().password()),
            0)
      << ftp.m_szLastError;
  // From here the test takes the view by hand through the steps of opening a connection: clear the
  // profile rows, change directory, fill the list, then update totals, directory box, tool bar and
  // title.
  view.DeleteAllItems();
  ASSERT_EQ(ftp.ChangeDir("/"), 2);
  // The path comes from the directory reply held by the session, so this has to follow ChangeDir.
  const std::string path = view.ReplyDirPath();
  EXPECT_EQ(view.PopulateRemote(), 4);
  view.ShowListTotals();
  view.RememberDirectory(path);
  view.SetToolbarState(ToolbarState::Connected);
  view.SetTitle();

  // Sorting makes the rows predictable whatever order the server lists them in. Letter case is
  // ignored: "pub" comes before "README", which a comparison by bytes would put first.
  view.RunCommand(ID_ARRANGE_NAME);
  ASSERT_EQ(view.Model().rowCount(), 4);
  std::vector<std::pair<QString, QString>> rows;
  for (int r = 0; r < 4; ++r)
    rows.emplace_back(view.Model().index(r, 0).data().toString(),
                      view.Model().index(r, 2).data().toString());
  EXPECT_EQ(rows[0].first, QStringLiteral("notes.txt"));
  EXPECT_EQ(rows[1].first, QStringLiteral("photo.png"));
  EXPECT_EQ(rows[2], std::make_pair(QStringLiteral("pub"), QStringLiteral("Folder")));
  // A name without an extension gives no type to look up, so it shows as "Unknown".
  EXPECT_EQ(rows[3], std::make_pair(QStringLiteral("README"), QStringLiteral("Unknown")));
  EXPECT_NE(rows[0].second, QStringLiteral("Unknown")) << "a registered type has its name";
  for (int r = 0; r < 4; ++r)
    EXPECT_FALSE(view.Model().index(r, 0).data(Qt::DecorationRole).value<QIcon>().isNull()) << r;

  EXPECT_EQ(view.m_strStatusCount, "4 object(s)");
  EXPECT_EQ(view.m_strStatusSize, "2 KB");  // 1500 + 10 + 7 bytes
  EXPECT_EQ(view.DirectoryBox()->currentText(), QStringLiteral("/"));
  EXPECT_TRUE(view.IsButtonEnabled(ID_DISCONNECT));
  EXPECT_TRUE(view.IsButtonEnabled(ID_UP_ONE_LEVEL));
  EXPECT_FALSE(view.IsButtonEnabled(ID_CONNECT));
  // Being connected is not enough for Delete; the Connected state turns it off until something is
  // selected.
  EXPECT_FALSE(view.IsButtonEnabled(ID_DELETE));
  EXPECT_EQ(env_.host_.frameTitles.back(),
            "127.0.0.1:" + std::to_string(server().port()) + " -Ferrow");

  // Back to the profile folder, as a closed connection does.
  ftp.Quit();
  // The flag is cleared by hand before the view is put back to the profile folder.
  ftp.m_bConnected = 0;
  view.DeleteAllItems();
  view.ResetDirectoryBox();
  view.LoadProfileFolder();
  view.ShowListTotals();
  EXPECT_EQ(view.Model().ShownTable(), ListTable::Profiles);
  // This test wrote no profile file, so the profile folder is empty. The size text is blank there,
  // as it is at start.
  EXPECT_EQ(view.m_strStatusCount, "0 object(s)");
  EXPECT_EQ(view.m_strStatusSize, "");
}

}  // namespace
