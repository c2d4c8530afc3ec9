// The window as a person drives it: key presses and clicks through the X server reach the
// widget that has the focus, the way they do on a desktop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/ferrow_app.h"
#include "app/ftp_link.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"
#include "tests/ui/ui_test_util.h"
#include "tests/xwindow/connected_window.h"
#include "tests/xwindow/x_input.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

namespace fs = std::filesystem;

namespace {

class WindowKeysTest : public testsupport::RealServerTest {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_ =
        std::make_unique<uitest::ProgramFolder>("\"DEFVIEW\"=\"DETAIL\"\n\"TIMELIMIT\"=\"10\"\n");
    ASSERT_FALSE(folder_->dir().empty());
    std::ofstream(folder_->dir() / "Profiles.ini") << "";
    server().writeFile("docs/a.txt", "hello");
    server().writeFile("docs/sub/b.txt", "12345");
  }
  void TearDown() override { folder_.reset(); }

  // Starts the program's window connected to the server's /docs folder.
  CFerrowView* Connect(CFerrowApp& app) { return xwindow::ConnectWindow(app, server(), "/docs"); }

  static std::vector<std::string> Names(CFerrowView& view) {
    std::vector<std::string> names;
    for (int r = 0; r < view.Model().rowCount(); ++r)
      names.push_back(view.Model().Record(r).szName);
    return names;
  }

  std::unique_ptr<uitest::ProgramFolder> folder_;
};

// A path typed into the directory box never visited before, then Enter: the window goes there.
TEST_F(WindowKeysTest, ATypedPathAndEnterInTheDirectoryBoxOpensThatFolder) {
  CFerrowApp app("");
  CFerrowView* view = Connect(app);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(xinput::Focus(*app.MainFrame()));

  QLineEdit* edit = view->DirectoryBox()->lineEdit();
  ASSERT_NE(edit, nullptr);
  xinput::Click(*edit);
  ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000))
      << "the click gave the box no focus";
  xinput::Key("a", "Control_L");
  xinput::Type("/docs/sub");
  ASSERT_EQ(edit->text(), QStringLiteral("/docs/sub"));
  xinput::Key("Return");

  ASSERT_TRUE(QTest::qWaitFor([&] { return app.Session().m_szCurDir == "/docs/sub"; }, 5000))
      << "now in " << app.Session().m_szCurDir;
  EXPECT_EQ(Names(*view), std::vector<std::string>{"b.txt"});
  app.ExitInstance();
}

}  // namespace
