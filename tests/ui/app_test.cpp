// Start-up of the application object: the order of its steps, the command-line switches, the
// title, the failure paths and the exit.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/ferrow_app.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "dialogs/message_box.h"
#include "dialogs/working_dlg.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/real_servers.h"
#include "tests/ui/ui_test_util.h"
#include "view/entry_model.h"
#include "view/ferrow_view.h"

namespace fs = std::filesystem;
using plat::RegistryRoot;

namespace {

// Checks how switches are found in the command line and then runs the application object from
// InitInstance to ExitInstance. The registry folder, the program settings and the unattended state
// are shared by the whole process, so StartupTest sets them up before each of its tests and puts
// them back afterwards. TestApp records the framework steps and can make them fail, and messages
// are read from captured stderr. The batch and failure tests build on the same fixture, while the
// last test ages files in the temporary folder and lets a start clean it up.
struct SwitchCase {
  const char* commandLine;
  bool repository;
  bool batch;
};
// The brackets keep the empty command line visible in test output.
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << "[" << c.commandLine << "]";
}

class CommandLineSwitches : public ::testing::TestWithParam<SwitchCase> {};

// The search takes no notice of word limits, so a switch is also found inside a longer argument.
TEST_P(CommandLineSwitches, ArePlainCaseSensitiveSubstrings) {
  const SwitchCase& c = GetParam();
  EXPECT_EQ(CommandLineHasSwitch(c.commandLine, "/r"), c.repository) << c.commandLine;
  EXPECT_EQ(CommandLineHasSwitch(c.commandLine, "/b"), c.batch) << c.commandLine;
}

// "--job=x/backup" counts as batch because it contains "/b". "C:\\run/bin" does too, but its r
// follows a backslash, so it does not ask for the repository.
INSTANTIATE_TEST_SUITE_P(
    Texts, CommandLineSwitches,
    ::testing::Values(SwitchCase{"", false, false}, SwitchCase{"/b", false, true},
                      SwitchCase{"/r", true, false}, SwitchCase{"/r /b", true, true},
                      SwitchCase{"/b/r", true, true}, SwitchCase{"--job=x/backup", false, true},
                      SwitchCase{"C:\\run/bin", false, true}, SwitchCase{"/B /R", false, false},
                      SwitchCase{"-b -r", false, false}));

TEST(CommandLineText, JoinsTheArgumentsAfterTheProgramName) {
  char prog[] = "ferrow";
  char a[] = "/r";
  char b[] = "x/b";
  char* argv[] = {prog, a, b, nullptr};
  // The program name is left out and the rest joined with one space; with no arguments the text is
  // empty.
  EXPECT_EQ(CommandLineText(3, argv), "/r x/b");
  EXPECT_EQ(CommandLineText(1, argv), "");
}

// An app whose framework steps can be made to fail.
class TestApp : public CFerrowApp {
 public:
  using CFerrowApp::CFerrowApp;
  // Read when the steps run, so a test must change these flags after construction and before
  // InitInstance.
  bool socketsOk = true;
  bool oleOk = true;
  std::vector<std::string> steps;

 protected:
  bool InitSocketSupport() override {
    // Recorded before the outcome is known, so a step that fails still appears in the list.
    steps.push_back("sockets");
    // With the flag off, the real step is not run at all, and the failure does not depend on the
    // machine.
    return socketsOk && CFerrowApp::InitSocketSupport();
  }
  bool InitOle() override {
    steps.push_back("ole");
    return oleOk && CFerrowApp::InitOle();
  }
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and neighbouring tests out of each
    // other's folders.
    root = fs::temp_directory_path() /
           ("ferrow-ui-startup-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run may have left a folder under the same process id and name.
    fs::remove_all(root);
    // Names of parameterised tests contain a slash, as in "EndsTheStartWithItsMessage/0", so more
    // than one level may have to be created.
    fs::create_directories(root / "prog");
    // Must come before the first key is written, so that the values below land in this test's
    // folder.
    plat::TheRegistry().SetFolder(root.string());
    auto& reg = plat::TheRegistry();
    reg.CreateKey(RegistryRoot::LocalMachine, kAppPathsKey);
    reg.SetValue(RegistryRoot::LocalMachine, kAppPathsKey, "Path", (root / "prog").string() + "/");
    reg.CreateKey(RegistryRoot::LocalMachine, kMachineKey);
    reg.SetValue(RegistryRoot::LocalMachine, kMachineKey, "FTPTitle", "Ferrow Test");
    reg.CreateKey(RegistryRoot::CurrentUser, kUserKey);
    // This value and the next are read back through the settings: "DETAIL" must become VIEW_REPORT
    // and "A" must become TM_ASCII.
    reg.SetValue(RegistryRoot::CurrentUser, kUserKey, "DEFVIEW", "DETAIL");
    reg.SetValue(RegistryRoot::CurrentUser, kUserKey, "TRANSMODE", "A");
    // Clears what an earlier test loaded, so the values checked later can come only from this
    // start.
    ProgramSettings() = PROGRAM_SETTINGS();
    SetUnattendedRun(false);
    ::setenv("FERROW_UNATTENDED", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("FERROW_UNATTENDED");
    SetUnattendedRun(false);
    // The registry is pointed elsewhere before the folder that held its data is deleted.
    plat::TheRegistry().SetFolder("");
    ProgramSettings() = PROGRAM_SETTINGS();
    fs::remove_all(root);
  }

  fs::path root;
};

TEST_F(StartupTest, InteractiveStartLoadsSettingsMakesTheCacheAndShowsTheWindow) {
  TestApp app("");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app.InitInstance());
  // Nothing may be reported during a normal start, so the captured text has to be empty.
  EXPECT_EQ(uitest::FerrowLines(::testing::internal::GetCapturedStderr()), "");
  EXPECT_EQ(app.steps, (std::vector<std::string>{"sockets", "ole"}));
  EXPECT_TRUE(app.SocketsStarted());
  EXPECT_FALSE(app.IsBatchMode());
  // The settings are in memory by the time the window exists.
  EXPECT_EQ(ProgramSettings().nViewStyle, VIEW_REPORT);
  EXPECT_EQ(ProgramSettings().cTransferMode, TM_ASCII);
  EXPECT_EQ(ProgramSettings().strProgramDir, (root / "prog").string() + "/");
  // SetUp creates just "prog", so the Cache folder inside it must come from the start itself.
  EXPECT_TRUE(fs::is_directory(root / "prog" / "Cache"));
  ASSERT_NE(app.MainFrame(), nullptr);
  EXPECT_TRUE(app.MainFrame()->isVisible());
  EXPECT_EQ(app.Host().Frame(), app.MainFrame());
  EXPECT_EQ(app.MainFrame()->windowTitle(), QStringLiteral("Ferrow Test"));
  EXPECT_FALSE(app.MainFrame()->WorkingDlg()->isVisible());
  EXPECT_EQ(app.ExitInstance(), 0);
}

TEST_F(StartupTest, OemTitleWinsOverTheMachineTitle) {
  plat::TheRegistry().CreateKey(RegistryRoot::CurrentUser, kOemKey);
  // SetUp has already stored "Ferrow Test" as the machine title, so both are present and the test
  // shows which one wins.
  plat::TheRegistry().SetValue(RegistryRoot::CurrentUser, kOemKey, "FTPTitle", "Stowix Vault");
  TestApp app("");
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(app.MainFrame()->windowTitle(), QStringLiteral("Stowix Vault"));
  app.ExitInstance();
}

struct FailingStep {
  bool socketsOk;
  const char* message;
  std::vector<std::string> stepsRun;
};
void PrintTo(const FailingStep& c, std::ostream* os) {
  *os << c.stepsRun.back();
}

// StartupTest already derives from Test, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second Test base.
class FrameworkStepFails : public StartupTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(FrameworkStepFails, EndsTheStartWithItsMessage) {
  const FailingStep& c = GetParam();
  TestApp app("");
  app.socketsOk = c.socketsOk;
  // Off in both cases. When sockets fail first, the missing "ole" in the recorded steps shows that
  // the start stopped before reaching it.
  app.oleOk = false;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(uitest::FerrowLines(::testing::internal::GetCapturedStderr()), c.message);
  EXPECT_EQ(app.steps, c.stepsRun);
  // The failure comes before the window is built, so there is no frame to show or clean up.
  EXPECT_EQ(app.MainFrame(), nullptr);
  EXPECT_NE(app.ExitInstance(), 0);  // a failed start is not a success
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FrameworkStepFails,
    ::testing::Values(
        FailingStep{false, "Ferrow: Windows sockets initialization failed.\n", {"sockets"}},
        FailingStep{true, "Ferrow: OLE Initialization failed!\n", {"sockets", "ole"}}));

class BatchStart : public StartupTest, public ::testing::WithParamInterface<const char*> {};

// A batch start also makes InitInstance return false, because no interactive session is to follow.
// False alone therefore does not mean failure, and IsBatchMode tells the cases apart.
TEST_P(BatchStart, EndsTheStartAndNeverShowsTheWindow) {
  TestApp app(GetParam());
  ::testing::internal::CaptureStderr();
  const bool interactive = app.InitInstance();
  // Ends the capture; the messages differ with the command line and are not compared here.
  uitest::FerrowLines(::testing::internal::GetCapturedStderr());
  EXPECT_FALSE(interactive);
  EXPECT_TRUE(app.IsBatchMode());
  // The frame is built even in batch mode and merely stays hidden, so code that needs it can still
  // run.
  ASSERT_NE(app.MainFrame(), nullptr);
  EXPECT_FALSE(app.MainFrame()->isVisible());
  EXPECT_FALSE(app.MainFrame()->testAttribute(Qt::WA_WState_ExplicitShowHide) &&
               app.MainFrame()->isVisible());
  app.ExitInstance();
}

// The last text asks for batch through the "/b" in "/backup"; its "restore" follows an equals
// sign, so it holds no "/r".
INSTANTIATE_TEST_SUITE_P(CommandLines, BatchStart,
                         ::testing::Values("/b", "/r /b", "--task=restore/backup"));

// SetUp writes no OEM values, so the start stops at FTPAddr and names it together with its key.
TEST_F(StartupTest, BatchWithoutOemValuesSaysWhichValueIsMissing) {
  TestApp app("/b");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(uitest::FerrowLines(::testing::internal::GetCapturedStderr()),
            "Ferrow: Missing or incorrect value for FTPAddr in "
            "Software\\Orvant\\Tamble1.0\\FTPSETUP registry key\n");
  EXPECT_NE(app.ExitInstance(), 0);
}

TEST_F(StartupTest, RepositoryOpensFirstThenTheBatchRuns) {
  std::string why;
  bool missing = false;
  auto server = testsupport::startServer(testsupport::ServerKind::Pyftpdlib, &why, &missing);
  // A server that is not installed goes to skipOrFail, whereas one that is there but does not
  // start is a failure.
  if (!server) {
    if (missing)
      testsupport::skipOrFail(why);
    else
      FAIL() << why;
    // skipOrFail can end only itself, so without this return the test would go on and use a null
    // server.
    return;
  }
  auto& reg = plat::TheRegistry();
  reg.CreateKey(RegistryRoot::CurrentUser, kOemKey);
  const std::vector<plat::RegValue> oem = {{"FTPAddr", "127.0.0.1"},
                                           {"FTPUser", server->user()},
                                           {"FTPPW", server->password()},
                                           {"FTPTitle", "Stowix Vault"},
                                           {"FTPPort", std::to_string(server->port())},
                                           {"FTPInUse", "1"},
                                           {"FTPUseFW", "0"},
                                           {"FTPRepositoryPath", "."}};
  ASSERT_TRUE(reg.SetValues(RegistryRoot::CurrentUser, kOemKey, oem));
  // Written before the start, so the file is already there when the repository is listed.
  server->writeFile("vault.dat", "0123456789");

  TestApp app("/r /b");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(app.InitInstance());
  // "/r" connected to the repository; "/b" then found no list file.
  EXPECT_EQ(uitest::FerrowLines(::testing::internal::GetCapturedStderr()),
            "Ferrow: Error, /b specified but couldn't find BACKLIST.DAT or RESTLIST.DAT file\n");
  // The batch step failed, yet the connection made for "/r" is still open; ExitInstance closes it,
  // as the last check shows.
  EXPECT_EQ(app.Session().m_bConnected, 1);
  // The list shows the repository folder.
  auto* view = dynamic_cast<CFerrowView*>(app.MainFrame()->View());
  // The cast gives null if the frame holds another kind of view, and the lines below would then
  // dereference it.
  ASSERT_NE(view, nullptr);
  std::vector<std::string> names;
  for (int row = 0; row < view->Model().rowCount(); ++row)
    names.push_back(view->Model().Record(row).szName);
  // Compares the whole list, so an extra row for any other entry would fail too.
  EXPECT_EQ(names, std::vector<std::string>{"vault.dat"});
  EXPECT_FALSE(view->IsButtonEnabled(32776));  // Connect
  EXPECT_TRUE(view->IsButtonEnabled(144));     // Disconnect
  EXPECT_FALSE(app.MainFrame()->isVisible());
  EXPECT_EQ(app.MainFrame()->windowTitle(), QStringLiteral("Stowix Vault"));
  EXPECT_NE(app.ExitInstance(), 0);
  EXPECT_EQ(app.Session().m_bConnected, 0);  // closed at exit
}

TEST_F(StartupTest, WorkingCancelSetsTheAbortRequest) {
  TestApp app("");
  ASSERT_TRUE(app.InitInstance());
  CWorkingDlg* working = app.MainFrame()->WorkingDlg();
  // The dialog is hidden after a normal start, so the test shows it itself before using its
  // button.
  working->show();
  EXPECT_FALSE(app.Session().AbortRequested());
  uitest::Control<QPushButton>(working, 2)->click();
  EXPECT_TRUE(app.Session().AbortRequested());
  // A second click must not take the request back: the button sets it and does not toggle it.
  uitest::Control<QPushButton>(working, 2)->click();
  EXPECT_TRUE(app.Session().AbortRequested());
  // Cancel just asks for the abort; the dialog stays up after the click.
  EXPECT_TRUE(working->isVisible());
  app.ExitInstance();
}

TEST_F(StartupTest, FrameMenusAndAbout) {
  TestApp app("");
  ASSERT_TRUE(app.InitInstance());
  CMainFrame* frame = app.MainFrame();
  QStringList titles;
  // The texts keep their ampersands, which mark the keyboard letters, so a changed shortcut fails
  // here as well.
  for (QAction* menu : frame->menuBar()->actions()) titles << menu->text();
  EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Preferences", "&Help"}));
  EXPECT_FALSE(frame->windowIcon().isNull());
  EXPECT_FALSE(app.MainFrame()->WorkingDlg()->windowIcon().isNull());
  // Stops the test if the action is missing, since the next line dereferences the pointer.
  ASSERT_NE(frame->FindAction(57665), nullptr);
  EXPECT_EQ(frame->FindAction(57665)->text(), QStringLiteral("E&xit"));
  ASSERT_NE(frame->FindAction(57664), nullptr);
  ::testing::internal::CaptureStderr();
  // The About text is expected on stderr by the time trigger() returns, so no dialog has to be
  // closed by hand.
  frame->FindAction(57664)->trigger();
  const std::string about = uitest::FerrowLines(::testing::internal::GetCapturedStderr());
  EXPECT_NE(about.find("Ferrow"), std::string::npos);
  EXPECT_NE(about.find("2.0"), std::string::npos);
  app.ExitInstance();
}

TEST_F(StartupTest, ViewGoesIntoTheMiddle) {
  TestApp app("");
  ASSERT_TRUE(app.InitInstance());
  // Not deleted here: it becomes the frame's central widget, and QMainWindow owns that one.
  auto* view = new QWidget;
  app.MainFrame()->SetView(view);
  EXPECT_EQ(app.MainFrame()->centralWidget(), view);
  EXPECT_EQ(app.MainFrame()->View(), view);
  app.ExitInstance();
}

}  // namespace

namespace {

// Copies opened with other programs stay in the private temporary folder while they may be in
// use; what has lain there for more than a day goes at the next start.
TEST(TemporaryCopies, OlderThanADayGoAtStart) {
  uitest::ProgramFolder folder("");
  ASSERT_FALSE(folder.dir().empty());
  const fs::path temp = plat::PrivateTempDir();
  ASSERT_FALSE(temp.empty());
  // Thirty hours is clearly past the one-day limit. The time comes from the file clock, because
  // last_write_time takes that type.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(30);
  // The given time is applied only to aged files; the others keep the time of writing, so for them
  // the last argument has no effect.
  auto write = [](const fs::path& p, bool aged, fs::file_time_type when) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    if (aged) fs::last_write_time(p, when);
  };
  write(temp / "old.txt", true, old);
  write(temp / "new.txt", false, old);
  write(temp / "oldfolder/a.txt", true, old);
  write(temp / "mixed/a.txt", true, old);
  write(temp / "mixed/sub/b.txt", false, old);
  // Done after all files are written, because creating an entry renews the time of its folder and
  // would undo the ageing.
  for (const char* dir : {"oldfolder", "mixed", "mixed/sub"}) fs::last_write_time(temp / dir, old);
  // Here just the inner folder and its b.txt are recent, while "mixed" itself looks 30 hours old.
  // Judging by the top folder's own time would remove it.
  fs::last_write_time(temp / "mixed/sub", fs::file_time_type::clock::now());

  CFerrowApp app("");
  ASSERT_TRUE(app.InitInstance());
  EXPECT_FALSE(fs::exists(temp / "old.txt"));
  EXPECT_FALSE(fs::exists(temp / "oldfolder"));
  EXPECT_TRUE(fs::exists(temp / "new.txt"));
  // This file is 30 hours old itself and stays because of the new b.txt deeper in the same folder.
  EXPECT_TRUE(fs::exists(temp / "mixed/a.txt")) << "a folder with something new stays whole";
  app.ExitInstance();
}

}  // namespace
