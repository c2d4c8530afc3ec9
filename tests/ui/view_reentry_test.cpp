// Commands that arrive while a listing or a transfer pumps events: each is refused or done
// safely; nothing crashes, the listing stays whole, the session stays connected and works
// afterwards. Closing the window in the middle of a download cancels it first.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <fstream>

#include "app/main_frame.h"
#include "app/main_frame_drop.h"
#include "tests/support/scripted_server.h"
#include "tests/ui/view_cmd_env.h"
#include "view/view_transfers.h"

using testsupport::DataOptions;
using testsupport::Reply;
using viewcmd::Env;
using namespace std::chrono_literals;

namespace {

// Builds 534 bytes of Unix-style listing: eight 60-byte lines for file0.txt to file7.txt and a
// 54-byte line for the folder "dir". ListedNames() repeats these names by hand, so the two must be
// changed together.
std::string Listing() {
  std::string text;
  for (int i = 0; i < 8; ++i)
    text +=
        "-rw-r--r--   1 user  group     4000 Jan  1 00:00 file" + std::to_string(i) + ".txt\r\n";
  text += "drwxr-xr-x   2 user  group     4096 Jan  1 00:00 dir\r\n";
  return text;
}

// Sorted because the tests compare it with SortedNames(). "dir" is added last but ends up first,
// before file0.txt.
std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("file" + std::to_string(i) + ".txt");
  names.push_back("dir");
  std::sort(names.begin(), names.end());
  return names;
}

// Verbs of commands that would change the server's state or the connection.
bool IsIntruder(const std::string& line) {
  // rfind with position 0 matches only at the start of the line, so a file name that contains a
  // verb does not count. For the same reason XMKD and XRMD need their own entries beside MKD and
  // RMD.
  for (const char* verb : {"QUIT", "DELE", "RNFR", "RNTO", "MKD", "XMKD", "RMD", "XRMD", "CDUP",
                           "CWD", "STOR", "SITE"})
    if (line.rfind(verb, 0) == 0) return true;
  return false;
}

// Matches by prefix, so a command counts with or without arguments: "RETR" also counts "RETR
// file1.txt".
int Count(const std::vector<std::string>& lines, const std::string& verb) {
  return static_cast<int>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(verb, 0) == 0; }));
}

class ViewReentryTest : public ::testing::Test, public Env {
 protected:
  void SetUp() override {
    SetUpEnv();
    // With this pair of settings OpenSelectedItem() on a file downloads it into the view's local
    // folder without asking. Both download tests depend on that.
    ProgramSettings().bSaveOnDoubleClick = 1;
    ProgramSettings().bViewOnDoubleClick = 0;
    server_.setDefault("LIST", Reply::retrieve(Listing()));
    WriteLocalProfile("Slow", "127.0.0.1:" + std::to_string(server_.port()), "u", "p", "");
    // Nothing that a refused command might open may wait for a click.
    TheTransferHooks().chooseDownloadFolder = [this](QWidget*, const std::string&,
                                                     const std::string&, const std::string&) {
      // Counting the call and returning an empty optional means no real dialog opens, while the
      // tests can still demand afterwards that the count stayed at zero.
      ++fileDialogs_;
      return std::optional<std::string>();
    };
    TheTransferHooks().chooseUploadFile = [this](QWidget*, const std::string&, const std::string&) {
      ++fileDialogs_;
      return std::optional<std::string>();
    };
    // A modal dialog runs its own event loop and would block the test until somebody clicked. The
    // timer keeps firing inside that loop, so within about 20 ms the dialog is reported as a
    // failure and rejected, and the test runs on.
    QObject::connect(&modalGuard_, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "a dialog opened while busy: " << modal->objectName().toStdString();
        if (auto* dlg = qobject_cast<QDialog*>(modal)) dlg->reject();
      }
    });
    modalGuard_.start(20);
  }
  void TearDown() override {
    modalGuard_.stop();
    // The pump handler and the transfer hooks hold lambdas that capture this fixture or a test's
    // locals, so both are dropped before the environment is taken down.
    host_.onPump = nullptr;
    TheTransferHooks() = TransferHooks{};
    TearDownEnv();
  }

  void ConnectTo(QWidget* parent = nullptr) {
    MakeView(parent);
    InstallTransferCommands(View());
    // Takes the place of the connection sheet: it counts the request and returns false, so
    // ID_CONNECT during a busy phase shows up as a number instead of a window.
    Commands().runOpenConnection = [this](OPEN_CONNECTION&) {
      ++openConnectionSheets_;
      return false;
    };
    Commands().OpenProfile("Slow");
    ASSERT_EQ(session_->m_bConnected, 1) << ::testing::PrintToString(host_.messageBoxes);
    ASSERT_EQ(SortedNames(), ListedNames());
  }

  // Everything a person can still reach while the window pumps events.
  void TriggerEverything() {
    // Raised before any command runs. If one of them pumps events and the pump handler is entered
    // again, the handler's limit already counts this round, which bounds the nesting.
    ++triggered_;
    CFerrowView& view = View();
    CViewCommands& commands = Commands();
    const int ids[] = {ID_REFRESH,    ID_DISCONNECT, ID_UP_ONE_LEVEL, ID_CHANGE_DIRECTORY,
                       ID_NEW,        ID_CONNECT,    ID_DOWNLOAD,     ID_UPLOAD,
                       ID_PROPERTIES, ID_CHMOD,      ID_PREFERENCES,  ID_CONNECTION_WIZARD};
    for (int id : ids) view.RunCommand(id);
    // The list can be empty while a refresh is filling it, and the commands in this block need
    // rows to select, rename or drag.
    if (view.Model().rowCount() > 0) {
      Select({"file3.txt", "dir"});
      view.RunCommand(ID_DELETE);
      QTest::keyClick(view.TreeView(), Qt::Key_Delete);
      commands.OpenSelectedItem();  // another download (file3.txt is the first selected)
      Select({"dir"});
      commands.OpenSelectedItem();  // into a folder
      commands.OnLabelEdit(Row("file5.txt"), QStringLiteral("renamed.txt"));
      commands.OnBeginDrag();
    }
    QTest::keyClick(view.TreeView(), Qt::Key_Backspace);
    commands.OnDirectorySelected("/elsewhere");
    // Typing a path and pressing Return is a second way to ask for a folder change, beside picking
    // one from the box. Either would show up on the server as a CWD if it were let through.
    view.DirectoryBox()->lineEdit()->setText(QStringLiteral("/typed"));
    QTest::keyClick(view.DirectoryBox()->lineEdit(), Qt::Key_Return);
  }

  // The session still answers: a fresh listing comes from the server.
  void ExpectStillWorking() {
    EXPECT_EQ(session_->m_bConnected, 1);
    EXPECT_NE(session_->m_sockCtrl, plat::INVALID_SOCKET);
    // The count is taken first so that exactly one more LIST proves the refresh reached the
    // server. If a refused command left the view marked busy, this refresh would be refused too
    // and the count would not move.
    const int lists = Count(server_.lines(), "LIST");
    View().RunCommand(ID_REFRESH);
    EXPECT_EQ(Count(server_.lines(), "LIST"), lists + 1);
    EXPECT_EQ(SortedNames(), ListedNames());
    EXPECT_EQ(session_->m_bConnected, 1);
  }

  testsupport::ScriptedFtpServer server_;
  QTimer modalGuard_;
  // Counts the rounds of TriggerEverything(). The window-closing test does not call that method
  // and raises the counter itself, as a run-once flag.
  int triggered_ = 0;
  int fileDialogs_ = 0;
  int openConnectionSheets_ = 0;
};

TEST_F(ViewReentryTest, CommandsDuringASlowListingAreRefusedAndTheListingStaysWhole) {
  ConnectTo();
  // The 534 bytes go out in 14 chunks of at most 40 bytes, 15 ms apart, so the transfer lasts
  // roughly 200 ms and the client has to pump events several times while it waits.
  server_.setDefault("LIST", Reply()
                                 .send("150 Here comes the listing\r\n")
                                 .dataSend(Listing(), {.chunk = 40, .chunkDelay = 15ms})
                                 .send("226 Done\r\n"));
  // Marks the end of the login and first listing, so that only commands sent from here on are
  // judged below.
  const std::size_t before = server_.lines().size();
  // While the data comes (engine busy) and while the lines are read into the list (engine
  // idle, the command still running).
  int engineBusy = 0;
  int viewOnly = 0;
  // Separates the two phases by their flags: m_nBusy above zero means the engine is working, while
  // zero with IsBusy() set means the view is still reading lines. Each phase gets at most five
  // rounds, and its counter is raised before the commands run so that nested pumps count as well.
  host_.onPump = [&] {
    if (session_->m_nBusy > 0 && engineBusy < 5) {
      ++engineBusy;
      TriggerEverything();
    } else if (session_->m_nBusy == 0 && Commands().IsBusy() && viewOnly < 5) {
      ++viewOnly;
      TriggerEverything();
    }
  };
  View().RunCommand(ID_REFRESH);
  // Must be cleared before ExpectStillWorking(), whose own refresh pumps too and could set off
  // another round of commands if a phase has not used up its five.
  host_.onPump = nullptr;

  // Without these two checks the test could pass without a single command having arrived in one of
  // the phases.
  ASSERT_GT(engineBusy, 0) << "the listing never pumped";
  ASSERT_GT(viewOnly, 0) << "reading the listing never pumped";
  EXPECT_EQ(SortedNames(), ListedNames());
  const std::vector<std::string> lines = server_.lines();
  const std::vector<std::string> during(lines.begin() + static_cast<long>(before), lines.end());
  // One LIST is the refresh under test. The ID_REFRESH sent in each round must be neither run nor
  // queued for later, or the count would be higher.
  EXPECT_EQ(Count(during, "LIST"), 1) << ::testing::PrintToString(during);
  for (const std::string& line : during) EXPECT_FALSE(IsIntruder(line)) << line;
  EXPECT_EQ(fileDialogs_, 0);
  EXPECT_EQ(openConnectionSheets_, 0);
  EXPECT_TRUE(host_.HasStatusContaining(0, "Busy"));
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
  ExpectStillWorking();
}

TEST_F(ViewReentryTest, CommandsDuringASlowDownloadAreRefusedAndTheSessionStaysConnected) {
  ConnectTo();
  // 4000 bytes in chunks of 200 make 20 chunks at 10 ms each, about 200 ms in which the commands
  // can arrive.
  server_.setDefault("RETR",
                     Reply()
                         .send("150 Opening data connection\r\n")
                         .dataSend(std::string(4000, 'x'), {.chunk = 200, .chunkDelay = 10ms})
                         .send("226 Transfer complete\r\n"));
  const std::size_t before = server_.lines().size();
  host_.onPump = [this] {
    if (triggered_ < 5 && session_->m_nBusy > 0) TriggerEverything();
  };
  Select({"file1.txt"});
  Commands().OpenSelectedItem();
  host_.onPump = nullptr;

  ASSERT_GT(triggered_, 0) << "the download never pumped";
  std::ifstream local(View().m_strLocalDir + "/file1.txt", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(local)), {});
  EXPECT_EQ(bytes.size(), 4000u) << "the download itself went through";
  EXPECT_EQ(SortedNames(), ListedNames());
  const std::vector<std::string> lines = server_.lines();
  const std::vector<std::string> during(lines.begin() + static_cast<long>(before), lines.end());
  // Each round also tries to open file3.txt, which would start a second download. A single RETR
  // shows that only file1.txt was fetched, and no LIST shows that the refreshes were refused.
  EXPECT_EQ(Count(during, "RETR"), 1) << ::testing::PrintToString(during);
  EXPECT_EQ(Count(during, "LIST"), 0) << ::testing::PrintToString(during);
  for (const std::string& line : during) EXPECT_FALSE(IsIntruder(line)) << line;
  EXPECT_EQ(fileDialogs_, 0);
  EXPECT_TRUE(host_.messageBoxes.empty()) << ::testing::PrintToString(host_.messageBoxes);
  ExpectStillWorking();
}

TEST_F(ViewReentryTest, ClosingTheWindowDuringADownloadCancelsItThenCloses) {
  CMainFrame frame;
  ConnectTo(&frame);
  frame.SetView(&View());
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  ASSERT_NE(frame.FindAction(ID_REFRESH), nullptr) << "the view's menu items are in the frame";

  // 40000 bytes in chunks of 200 take about two seconds, so the close comes long before the
  // download could finish by itself.
  server_.setDefault("RETR",
                     Reply()
                         .send("150 Opening data connection\r\n")
                         .dataSend(std::string(40000, 'x'), {.chunk = 200, .chunkDelay = 10ms})
                         .send("226 Transfer complete\r\n"));
  // The dropped file really exists, so the missing STOR further down cannot be explained by there
  // being nothing to upload.
  const std::string dropped = (dir_ / "drop.txt").string();
  std::ofstream(dropped) << "dropped";
  bool stillOpen = false;
  host_.onPump = [&] {
    // Acts once, at the first pump with the engine busy. Later pumps, including those caused by
    // the close itself, return here.
    if (triggered_ > 0 || session_->m_nBusy <= 0) return;
    ++triggered_;
    OnDropFiles(frame, View(), *session_, {dropped});  // a second drop
    frame.close();
    // Read right after close(), still inside the download: a visible window means that the close
    // was put off and not carried out under the running transfer.
    stillOpen = frame.isVisible();
  };
  Select({"file2.txt"});
  Commands().OpenSelectedItem();
  host_.onPump = nullptr;

  ASSERT_EQ(triggered_, 1);
  EXPECT_TRUE(stillOpen) << "the window waits for the transfer to end";
  EXPECT_TRUE(session_->AbortRequested()) << "closing cancelled the download";
  EXPECT_EQ(Count(server_.lines(), "STOR"), 0) << "the drop was refused";
  EXPECT_FALSE(std::filesystem::exists(View().m_strLocalDir + "/file2.txt"))
      << "an aborted download leaves no file";
  // The postponed close arrives through the event loop after OpenSelectedItem() has returned, so
  // events must be processed before the window can be expected to be gone.
  ProcessUntil([&] { return !frame.isVisible(); });
  EXPECT_FALSE(frame.isVisible()) << "the window closes once the transfer has ended";
  EXPECT_EQ(SortedNames(), ListedNames());
}

}  // namespace
