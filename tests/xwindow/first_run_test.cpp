// The first start: an empty profile folder says what to do, and its buttons open the two ways
// of making a connection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "platform/registry.h"
#include "tests/ui/ui_test_util.h"
#include "tests/xwindow/x_input.h"
#include "view/ferrow_view.h"
#include "view/first_run_hint.h"

namespace fs = std::filesystem;

namespace {

class FirstRunTest : public ::testing::Test {
 protected:
  uitest::ProgramFolder folder_{"\"DEFVIEW\"=\"LARGE\"\n"};
  const fs::path& dir_ = folder_.dir();
  // A screenshot for a person to look at, when FERROW_SCREENSHOTS names a folder.
  static void Screenshot(QWidget& w, const char* name) {
    if (const char* folder = std::getenv("FERROW_SCREENSHOTS"))
      w.grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
  }
};

TEST_F(FirstRunTest, AnEmptyProfileFolderOffersTheWizardAndOpenConnection) {
  std::ofstream(dir_ / "Profiles.ini") << "";
  CFerrowApp app("");
  ASSERT_TRUE(app.InitInstance());
  auto* view = qobject_cast<CFerrowView*>(app.MainFrame()->View());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(xinput::Focus(*app.MainFrame()));
  CFirstRunHint* hint = view->FirstRunHint();
  ASSERT_NE(hint, nullptr);
  ASSERT_TRUE(hint->isVisible());
  EXPECT_TRUE(uitest::HasLabel(*hint, QStringLiteral("No connections yet")));
  Screenshot(*app.MainFrame(), "first-run");

  // Real clicks on the buttons open the sheets; Esc closes them again.
  for (QPushButton* button : {hint->WizardButton(), hint->OpenButton()}) {
    QString opened;
    uitest::WhenModal([&opened](QWidget& modal) {
      opened = modal.windowTitle();
      // A sheet that Esc leaves open must not hang the run.
      QPointer<QWidget> guard(&modal);
      QTimer::singleShot(5000, [guard] {
        if (guard && guard->isVisible()) guard->close();
      });
      EXPECT_TRUE(xinput::Focus(modal)) << "the sheet did not get the keyboard";
      xinput::Key("Escape");
    });
    xinput::Click(*button);
    EXPECT_FALSE(opened.isEmpty()) << button->text().toStdString() << " opened nothing";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "Esc left the sheet open";
  }
  app.ExitInstance();
}

TEST_F(FirstRunTest, AFolderWithProfilesShowsThemWithoutTheHint) {
  std::ofstream(dir_ / "Profiles.ini") << "[Work]\nHOST=w\n";
  CFerrowApp app("");
  ASSERT_TRUE(app.InitInstance());
  auto* view = qobject_cast<CFerrowView*>(app.MainFrame()->View());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.MainFrame()));
  EXPECT_EQ(view->Model().rowCount(), 1);
  EXPECT_FALSE(view->FirstRunHint()->isVisible());
  app.ExitInstance();
}

}  // namespace
