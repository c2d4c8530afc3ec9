// The commands in the started program: the real main frame, its session host and menus. A
// double-click on a profile connects to pyftpdlib and sets the title and the panes; F5
// refreshes; the menu's Close Connection goes back to the profile folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "app/main_frame_drop.h"
#include "app/settings.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"
#include "tests/ui/ui_test_util.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

namespace fs = std::filesystem;

namespace {

class ViewCmdAppTest : public testsupport::RealServerTest {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    folder_ =
        std::make_unique<uitest::ProgramFolder>("\"DEFVIEW\"=\"DETAIL\"\n\"TIMELIMIT\"=\"10\"\n");
    dir_ = folder_->dir();
    ASSERT_FALSE(dir_.empty());
    host_ = "127.0.0.1:" + std::to_string(server().port());
    std::ofstream(dir_ / "Profiles.ini")
        << "[Local]\nHOST=" << host_ << "\nUID=" << server().user()
        << "\nPASSWORD=" << EncodePassword(server().user(), server().password())
        << "\nSAVPWD=TRUE\nREMOTEDIR=/docs\nPROMPT=FALSE\n";
    server().writeFile("docs/a.txt", "hello");
    server().writeFile("docs/sub/b.txt", "12345");
  }
  void TearDown() override { folder_.reset(); }
  std::unique_ptr<uitest::ProgramFolder> folder_;
  fs::path dir_;
  std::string host_;
};

TEST_F(ViewCmdAppTest, ADoubleClickedProfileConnectsInTheWindowAndCloseConnectionLeaves) {
  CFerrowApp app("");
  ASSERT_TRUE(app.InitInstance());
  CMainFrame* frame = app.MainFrame();
  auto* view = qobject_cast<CFerrowView*>(frame->View());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  ASSERT_EQ(view->Model().rowCount(), 1);

  // The view's commands are in the frame's menus.
  const int menuIds[] = {ID_OPEN_CONNECTION, ID_CLOSE_CONNECTION,  ID_NEW,
                         ID_DELETE,          ID_PROPERTIES,        ID_CHANGE_DIRECTORY,
                         ID_CHMOD,           ID_DOWNLOAD,          ID_UPLOAD,
                         ID_REFRESH,         ID_CONNECTION_WIZARD, ID_FIND,
                         ID_PREFERENCES,     ID_TRANSFER_MODE,     ID_HELP_TOPICS};
  for (int id : menuIds) {
    QAction* action = frame->FindAction(id);
    ASSERT_NE(action, nullptr) << id;
    EXPECT_NE(action->parent(), view) << id << " is a menu item";
  }
  EXPECT_EQ(frame->FindAction(ID_REFRESH)->shortcut(), QKeySequence(Qt::Key_F5));

  QTreeView* tree = view->TreeView();
  const QRect rect = tree->visualRect(view->Model().index(0, 0));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
  ASSERT_EQ(app.Session().m_bConnected, 1);
  EXPECT_EQ(frame->windowTitle(), QString::fromStdString(host_ + " -Ferrow"));
  EXPECT_EQ(view->DirectoryBox()->currentText(), QStringLiteral("/docs"));
  EXPECT_EQ(view->Model().rowCount(), 2);
  frame->UpdatePanes();
  EXPECT_EQ(frame->PaneText(0), QStringLiteral("2 object(s)"));
  EXPECT_EQ(frame->PaneText(1), QStringLiteral("5 bytes"));

  server().writeFile("docs/c.txt", "c");
  frame->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
  QTest::keyClick(frame, Qt::Key_F5);
  EXPECT_EQ(view->Model().rowCount(), 3) << "F5 listed the folder again";

  uitest::WhenModal([](QWidget& sheet) {
    if (auto* ok = uitest::Control<QPushButton>(&sheet, 1)) ok->click();
  });
  UpdateConnectionCommands(*frame, app.Session());  // as when the menu opens
  ASSERT_TRUE(frame->FindAction(ID_CLOSE_CONNECTION)->isEnabled());
  frame->FindAction(ID_CLOSE_CONNECTION)->trigger();
  EXPECT_EQ(app.Session().m_bConnected, 0);
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Ferrow"));
  EXPECT_EQ(view->Model().rowCount(), 1);
  EXPECT_EQ(view->Model().Record(0).szName, "Local");
  app.ExitInstance();
}

}  // namespace

namespace {

std::vector<std::string> ShownNames(CFerrowView& view) {
  std::vector<std::string> names;
  for (int r = 0; r < view.Model().rowCount(); ++r) names.push_back(view.Model().Record(r).szName);
  return names;
}

// A desktop hands "ferrow ftp://user:pass@host:port/path" to the program: the window opens on
// that folder. The "/b" inside the link is part of a path, not the batch switch.
TEST_F(ViewCmdAppTest, AnFtpLinkOnTheCommandLineOpensItsFolder) {
  server().writeFile("docs/backup/c.txt", "x");
  const std::string link =
      "ftp://" + server().user() + ":" + server().password() + "@" + host_ + "/docs/backup/";
  std::string program = "ferrow";
  char* argv[] = {program.data(), const_cast<char*>(link.c_str())};
  const std::string commandLine = CommandLineText(2, argv);
  EXPECT_EQ(commandLine, "");
  EXPECT_EQ(CommandLineLink(2, argv), link);

  CFerrowApp app(commandLine);
  app.SetStartLink(CommandLineLink(2, argv));
  ASSERT_TRUE(app.InitInstance());
  EXPECT_FALSE(app.IsBatchMode());
  auto* view = qobject_cast<CFerrowView*>(app.MainFrame()->View());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app.Session().m_bConnected == 1; }, 10000));
  EXPECT_EQ(app.Session().m_szCurDir, "/docs/backup");
  EXPECT_EQ(ShownNames(*view), (std::vector<std::string>{"c.txt"}));
  app.ExitInstance();
}

// A link without a password asks for it; Cancel there leaves the profile folder shown.
TEST_F(ViewCmdAppTest, AnFtpLinkWithoutAPasswordAsksForIt) {
  CFerrowApp app("");
  app.SetStartLink("ftp://" + server().user() + "@" + host_ + "/docs");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app.InitInstance());
  auto* view = qobject_cast<CFerrowView*>(app.MainFrame()->View());
  ASSERT_NE(view, nullptr);
  // Unattended, the password prompt takes its default answer: Cancel. The connection runs
  // inside the first turn of the loop, so a short wait covers all of it.
  QTest::qWait(100);
  EXPECT_EQ(ShownNames(*view), std::vector<std::string>{"Local"});
  EXPECT_EQ(app.Session().m_bConnected, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Ferrow: Enter Password"),
            std::string::npos);
  app.ExitInstance();
}

// A link without a user logs in anonymously, with the e-mail setting or, without one, a
// stand-in address: no prompt for a password that is no secret.
TEST_F(ViewCmdAppTest, AnAnonymousLinkLogsInWithoutAsking) {
  CFerrowApp app("");
  app.SetStartLink("ftp://" + host_ + "/docs");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(app.InitInstance());
  auto* view = qobject_cast<CFerrowView*>(app.MainFrame()->View());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(ProgramSettings().strEmail.empty());
  QTest::qWait(100);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.find("Enter Password"), std::string::npos) << said;
  EXPECT_EQ(app.Session().m_bConnected, 1) << said;
  EXPECT_EQ(app.Session().m_szCurDir, "/docs");
  app.ExitInstance();
}

}  // namespace
