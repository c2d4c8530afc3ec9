// A failed command in a real window: its cause stays on screen until the user closes it, past
// the idle updates that rewrite the status bar, and the window goes on from there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <cstdlib>
#include <fstream>

#include "app/ferrow_app.h"
#include "app/ftp_link.h"
#include "app/main_frame.h"
#include "ftp/ftp_session.h"
#include "tests/support/real_servers.h"
#include "tests/ui/program_fixture.h"
#include "tests/ui/ui_test_util.h"
#include "tests/xwindow/x_input.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

namespace {

struct FailureCase {
  const char* name;
  // Makes the command fail, through real keys.
  void (*act)(std::unique_ptr<testsupport::RealFtpServer>& server, CFerrowView& view);
  const char* shownPart;
  bool connectedAfter;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FailureStaysTest : public uitest::ProgramTest,
                         public testing::WithParamInterface<FailureCase> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server().writeFile("docs/a.txt", "hello");
  }

  // The message boxes are what this test looks at: real ones, not lines on standard error.
  CFerrowView* Connect(CFerrowApp& app) {
    return uitest::ConnectWindow(app, server(), "/docs", true);
  }
};

TEST_P(FailureStaysTest, TheCauseStaysOnScreenUntilClosed) {
  if (!server_) return;
  const FailureCase& c = GetParam();
  CFerrowApp app("");
  CFerrowView* view = Connect(app);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(xinput::Focus(*app.MainFrame()));

  // Once the box is up, a second of the running program later: what is on screen then; the
  // box is closed with a click on its OK button (or ended, bounded, should the click miss).
  QPointer<QMessageBox> box;
  QElapsedTimer since;
  bool looked = false;
  bool exposed = false;
  std::string text;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!box) {
      box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box) since.start();
      return;
    }
    if (!looked && since.elapsed() >= 1000) {
      looked = true;
      exposed = box->isVisible() && box->windowHandle() && box->windowHandle()->isExposed();
      text = box->text().toStdString();
      // For a person to look at what was on screen then.
      if (const char* dir = std::getenv("FERROW_SCREENSHOT_DIR"))
        box->screen()->grabWindow(0).save(QString::fromLocal8Bit(dir) + "/" + c.name + ".png");
      xinput::Click(*box->button(QMessageBox::Ok));
    } else if (looked && since.elapsed() >= 6000) {
      box->done(0);
    }
  });
  watch.start(20);
  c.act(server_, *view);
  ASSERT_TRUE(QTest::qWaitFor([&] { return looked && !QApplication::activeModalWidget(); }, 15000))
      << "no message box came, or it stayed";
  watch.stop();
  EXPECT_TRUE(exposed) << "the box was not on screen a second later";
  EXPECT_NE(text.find(c.shownPart), std::string::npos) << text;
  EXPECT_EQ(app.Session().m_bConnected, c.connectedAfter ? 1 : 0);
  app.ExitInstance();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureStaysTest,
    testing::Values(
        FailureCase{"ARefusedFolderTypedIntoTheDirectoryBox",
                    [](std::unique_ptr<testsupport::RealFtpServer>&, CFerrowView& view) {
                      QLineEdit* edit = view.DirectoryBox()->lineEdit();
                      xinput::Click(*edit);
                      ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, 2000));
                      xinput::Key("a", "Control_L");
                      xinput::Type("/nowhere");
                      xinput::Key("Return");
                    },
                    "550", true},
        FailureCase{"RefreshAfterTheServerWentAway",
                    [](std::unique_ptr<testsupport::RealFtpServer>& server, CFerrowView& view) {
                      server.reset();  // stopped by its PID
                      xinput::Click(*view.TreeView()->viewport());
                      xinput::Key("F5");
                    },
                    "Remote has closed the connection", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
