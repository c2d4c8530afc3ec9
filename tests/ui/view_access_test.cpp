// The view through the accessibility interface an assistive tool uses: its actions act as
// clicks do.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>
#include <QToolBar>
#include <fstream>

#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "tests/ui/ui_test_util.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

namespace {

TEST(ViewAccessibility, ToggleOnAViewButtonSwitchesTheView) {
  uitest::ProgramFolder folder("\"DEFVIEW\"=\"LARGE\"\n");
  ASSERT_FALSE(folder.dir().empty());
  std::ofstream(folder.dir() / "Profiles.ini") << "[Work]\nHOST=w\n";
  CFerrowApp app("");
  ASSERT_TRUE(app.InitInstance());
  auto* view = qobject_cast<CFerrowView*>(app.MainFrame()->View());
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->ViewType(), VIEW_ICON);

  const struct {
    int id;
    int type;
  } buttons[] = {{ID_VIEW_DETAILS, VIEW_REPORT},
                 {ID_VIEW_LIST, VIEW_LIST},
                 {ID_VIEW_SMALL, VIEW_SMALLICON},
                 {ID_VIEW_LARGE, VIEW_ICON}};
  for (const auto& b : buttons) {
    QWidget* button = view->ToolBar()->widgetForAction(view->Action(b.id));
    ASSERT_NE(button, nullptr);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(access, nullptr);
    ASSERT_NE(access->actionInterface(), nullptr);
    access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(view->IsButtonChecked(b.id));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->ViewType() == b.type; }, 1000))
        << "button " << b.id << " checked, view still " << view->ViewType();
  }
  app.ExitInstance();
}

}  // namespace
