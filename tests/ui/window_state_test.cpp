// What the window looked like when it was closed comes back at the next start: its size, the
// view style and the widths of the detail columns.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "tests/ui/ui_test_util.h"
#include "view/ferrow_view.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing registry file makes the
// searches below fail instead of stopping the test here.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cast gives nullptr when the frame's view is of another class, so callers assert on the
// result before using it.
CFerrowView* ViewOf(CFerrowApp& app) {
  return qobject_cast<CFerrowView*>(app.MainFrame()->View());
}

TEST(WindowStateTest, SizeViewStyleAndColumnWidthsComeBackAtTheNextStart) {
  uitest::ProgramFolder folder("\"DEFVIEW\"=\"DETAIL\"\n");
  ASSERT_FALSE(folder.dir().empty());
  // The temporary stream closes at the end of this statement, so the empty file is on disk before
  // the program starts.
  std::ofstream(folder.dir() / "Profiles.ini") << "";
  {
    CFerrowApp app("");
    ASSERT_TRUE(app.InitInstance());
    CFerrowView* view = ViewOf(app);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->ViewType(), VIEW_REPORT) << "nothing remembered yet: the default view";
    app.MainFrame()->resize(700, 450);
    // Only columns 0 and 3 change, so the stored list must mix new widths with defaults:
    // 250,75,85,140,85,60,60,60.
    view->TreeView()->setColumnWidth(0, 250);
    view->TreeView()->setColumnWidth(3, 140);
    view->RunCommand(ID_VIEW_LIST);
    app.MainFrame()->close();
    app.ExitInstance();
  }
  const std::string reg = ReadText(folder.dir() / "registry/user.reg");
  EXPECT_NE(reg.find("\"WINDOWSIZE\"=\"700x450\""), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"VIEWSTYLE\"=\"LIST\""), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"COLUMNWIDTHS\"=\"250,75,85,140,85,60,60,60\""), std::string::npos) << reg;
  EXPECT_NE(reg.find("\"DEFVIEW\"=\"DETAIL\""), std::string::npos) << "the Preferences' own stays";

  // The settings outlive the first program object. Resetting them means that what the second start
  // shows has to come from the stored text, not from memory.
  ProgramSettings() = PROGRAM_SETTINGS{};
  CFerrowApp again("");
  ASSERT_TRUE(again.InitInstance());
  CFerrowView* view = ViewOf(again);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(again.MainFrame()->size(), QSize(700, 450));
  // The remembered LIST wins over DEFVIEW, which still says DETAIL.
  EXPECT_EQ(view->ViewType(), VIEW_LIST);
  EXPECT_TRUE(view->IsButtonChecked(ID_VIEW_LIST));
  EXPECT_EQ(view->TreeView()->columnWidth(0), 250);
  EXPECT_EQ(view->TreeView()->columnWidth(1), 75);
  EXPECT_EQ(view->TreeView()->columnWidth(3), 140);
  again.ExitInstance();
}

// Stored texts that do not fit leave the defaults, or are cut to the screen.
TEST(WindowStateTest, StoredValuesThatDoNotFitAreNotTaken) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QSize available = screen->availableGeometry().size();
  struct Case {
    const char* size;
    const char* widths;
    // A default QSize is -1 by -1 and so counts as empty, which selects the measured plain size in
    // the loop.
    QSize frame;  // empty: the size without any stored value
    std::vector<int> columns;
  };
  const std::vector<int> defaults{180, 75, 85, 100, 85, 60, 60, 60};
  // Each width is judged by its position. In "90,x,,-5,0,70" the 90 and 70 land in columns 0 and
  // 5, the four unusable entries between them keep 75, 85, 100 and 85, and the absent last two
  // stay 60. A ninth width has no column to go to.
  const Case cases[] = {
      {"500x300", "", QSize(500, 300), defaults},
      {"50000x40000", "90,x,,-5,0,70", available, {90, 75, 85, 100, 85, 70, 60, 60}},
      {"wide", "30,40,50,60,70,80,90,100,110", QSize(), {30, 40, 50, 60, 70, 80, 90, 100}},
      {"0x300", "2000000", QSize(), defaults},
  };
  // Measured from a start with nothing stored, so the test does not depend on a fixed default
  // size.
  QSize plain;
  {
    uitest::ProgramFolder folder("");
    CFerrowApp app("");
    ASSERT_TRUE(app.InitInstance());
    plain = app.MainFrame()->size();
    app.ExitInstance();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    uitest::ProgramFolder folder(std::string("\"WINDOWSIZE\"=\"") + c.size +
                                 "\"\n\"COLUMNWIDTHS\"=\"" + c.widths + "\"\n");
    CFerrowApp app("");
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.MainFrame()->size(), c.frame.isEmpty() ? plain : c.frame);
    CFerrowView* view = ViewOf(app);
    ASSERT_NE(view, nullptr);
    std::vector<int> columns;
    for (int col = 0; col < 8; ++col) columns.push_back(view->TreeView()->columnWidth(col));
    EXPECT_EQ(columns, c.columns);
    app.ExitInstance();
  }
}

}  // namespace
