// The view inside the started program: the profile folder of the configured profile file at
// start, its totals in the status bar, and the View menu's commands reaching the view.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <filesystem>
#include <fstream>

#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "platform/registry.h"
#include "tests/ui/ui_test_util.h"
#include "view/ferrow_view.h"

namespace fs = std::filesystem;

namespace {

class ViewStartupTest : public ::testing::Test {
 protected:
  // The order matters: the registry and profile files are written, the global settings reset and
  // the registry folder pointed at them before the test creates the program, whose InitInstance()
  // depends on all of it.
  void SetUp() override {
    char pattern[] = "/tmp/ferrow-view-start-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    uitest::WriteSetupRegistry(dir_, "\"DEFVIEW\"=\"LIST\"\n");
    // The sections are deliberately out of alphabetical order, and the one starting with an
    // underscore must not be listed. The window therefore opens with three items: Work, Home,
    // Mirror.
    std::ofstream(dir_ / "Profiles.ini") << "[Work]\nHOST=w\n[_hidden]\n[Home]\nHOST=h\n"
                                         << "[Mirror]\nHOST=m\n";
    ProgramSettings() = PROGRAM_SETTINGS{};
    plat::TheRegistry().SetFolder((dir_ / "registry").string());
  }
  void TearDown() override {
    // Registry folder and settings are global, so they are put back for whichever test runs next
    // in this process.
    plat::TheRegistry().SetFolder("");
    ProgramSettings() = PROGRAM_SETTINGS{};
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(ViewStartupTest, TheWindowOpensOnTheProfileFolderAndTheViewMenuDrivesTheList) {
  CFerrowApp app("");
  ASSERT_TRUE(app.InitInstance());
  CMainFrame* frame = app.MainFrame();
  auto* view = qobject_cast<CFerrowView*>(frame->View());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(fs::is_directory(dir_ / "Cache"));

  std::vector<std::string> names;
  for (int r = 0; r < view->Model().rowCount(); ++r)
    names.push_back(view->Model().Record(r).szName);
  // File order at first. Only the switch to the details view further down sorts the rows, which
  // brings Home to the top.
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "Home", "Mirror"}));
  EXPECT_EQ(view->ViewType(), VIEW_LIST);
  EXPECT_TRUE(view->IsButtonChecked(ID_VIEW_LIST));
  frame->UpdatePanes();
  EXPECT_EQ(frame->PaneText(0), QStringLiteral("3 object(s)"));
  EXPECT_EQ(frame->PaneText(1), QString());

  QAction* details = frame->FindAction(ID_VIEW_DETAILS);
  ASSERT_NE(details, nullptr);
  // The same command also exists as a tool bar button that belongs to the view. Triggering that
  // one would not test the path from the menu through the frame.
  ASSERT_NE(details->parent(), view) << "the menu item, not the tool bar button";
  details->trigger();
  EXPECT_EQ(view->ViewType(), VIEW_REPORT);
  EXPECT_TRUE(view->IsButtonChecked(ID_VIEW_LIST)) << "menu commands leave the buttons";
  EXPECT_EQ(names.size(), static_cast<std::size_t>(view->Model().rowCount()));
  EXPECT_EQ(view->Model().Record(0).szName, "Home") << "sorted again by the sort column";

  QAction* byType = frame->FindAction(ID_ARRANGE_TYPE);
  ASSERT_NE(byType, nullptr);
  byType->trigger();
  EXPECT_EQ(view->m_nSortColumn, 2);
  app.ExitInstance();
}

}  // namespace
