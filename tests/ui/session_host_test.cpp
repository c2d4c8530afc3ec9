// The session host of the real window: status panes, idle updates held while the engine
// works, progress windows, prompts, busy cursor and the unattended form of message boxes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <filesystem>

#include "app/main_frame.h"
#include "app/qt_session_host.h"
#include "app/settings.h"
#include "dialogs/connecting_dlg.h"
#include "dialogs/message_box.h"
#include "dialogs/working_dlg.h"
#include "ftp/ftp_session.h"
#include "tests/support/scripted_server.h"
#include "tests/ui/ui_test_util.h"

using uitest::Control;

namespace {

// Drives the session host with the calls the FTP engine makes and reads the outcome from the
// widgets of a real main frame. The host has to be attached to the frame first; from then on its
// texts go to the status panes and to the progress and connecting windows. The frame's idle update
// writes to the same panes, so several tests check which of the two may write at a given moment.
// Prompts block until they are answered, so their answers are scheduled beforehand. The last test
// uses a host that has no frame.
class SessionHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are global, so values such as the transfer mode, the time limit or the retry
    // count would otherwise carry over from an earlier test.
    ProgramSettings() = PROGRAM_SETTINGS();
    host.Attach(&frame);
  }
  void TearDown() override {
    // The host is detached while the frame still exists, so it holds no pointer to the window when
    // the members are destroyed.
    host.Attach(nullptr);
    SetUnattendedRun(false);
  }

  CMainFrame frame;
  CQtSessionHost host;
};

TEST_F(SessionHostTest, FourPanesInOrderEachAsWideAsItsTemplate) {
  QStatusBar* bar = frame.statusBar();
  EXPECT_EQ(bar->objectName(), QStringLiteral("59393"));
  // The ids are listed from left to right and are not in numeric order: 61207 is the second pane.
  const int ids[4] = {61204, 61207, 61205, 61206};
  int lastRight = 0;
  frame.show();
  // Positions and widths are settled only once the window is laid out and on screen, so the
  // measurements below have to wait for it.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
  for (int i = 0; i < 4; ++i) {
    QLabel* pane = Control<QLabel>(&frame, ids[i]);
    ASSERT_NE(pane, nullptr) << ids[i];
    EXPECT_EQ(pane, frame.Pane(i));
    EXPECT_EQ(pane->text(), QString()) << "a template sizes the pane, it is never shown";
    EXPECT_GE(pane->contentsRect().width(),
              pane->fontMetrics().horizontalAdvance(CMainFrame::PaneTemplate(i)))
        << ids[i];
    EXPECT_GE(pane->x(), lastRight) << ids[i];  // left to right, side by side
    lastRight = pane->x() + pane->width();
  }
  // The window starts wide enough for all four.
  EXPECT_LE(lastRight, frame.statusBar()->width());
  EXPECT_EQ(CMainFrame::PaneTemplate(0), QStringLiteral("01234567890123456789012345678901234"));
  EXPECT_EQ(CMainFrame::PaneTemplate(2), QStringLiteral("          000000000 Bytes"));
  EXPECT_EQ(CMainFrame::PaneTemplate(3), QStringLiteral("      000000000 Bytes"));
}

TEST_F(SessionHostTest, CommandPromptsNeverCoverThePanes) {
  frame.show();
  // By default a QMainWindow answers this event with a temporary status bar message, which hides
  // the ordinary widgets in the bar. The frame has to swallow the event to keep its panes in view.
  QStatusTipEvent tip(QStringLiteral("Opens a connection"));
  QCoreApplication::sendEvent(&frame, &tip);
  EXPECT_TRUE(frame.statusBar()->currentMessage().isEmpty());
  EXPECT_TRUE(frame.Pane(0)->isVisible());
}

TEST_F(SessionHostTest, StatusTextGoesToItsPaneAsPlainText) {
  host.StatusText(0, "Connect To <b>ftp.example.org</b>");
  host.StatusText(1, "     4096 Bytes Received @ 4 /kbs");
  host.StatusText(2, "3 sec");
  host.StatusText(3, "Binary Mode");
  // Only panes 0 to 3 exist. An index beyond either end is dropped without touching the four texts
  // checked below.
  host.StatusText(7, "ignored");
  host.StatusText(-1, "ignored");
  EXPECT_EQ(frame.PaneText(0), QStringLiteral("Connect To <b>ftp.example.org</b>"));
  // With automatic format detection a label would render the tags, and text sent by a server could
  // change how the pane looks.
  EXPECT_EQ(frame.Pane(0)->textFormat(), Qt::PlainText);
  EXPECT_EQ(frame.PaneText(1), QStringLiteral("     4096 Bytes Received @ 4 /kbs"));
  EXPECT_EQ(frame.PaneText(2), QStringLiteral("3 sec"));
  EXPECT_EQ(frame.PaneText(3), QStringLiteral("Binary Mode"));
}

TEST_F(SessionHostTest, IdleUpdateShowsTheSourcesAndTheMode) {
  frame.SetStatusSources([] { return std::string("12 object(s)"); },
                         [] { return std::string("1.50 MB"); });
  const std::pair<char, const char*> modes[] = {{'A', "ASCII Mode"},      {'I', "Binary Mode"},
                                                {'L', "L 8 Mode"},        {'F', "Auto Detect"},
                                                {'P', "Prompt For Mode"}, {'X', ""}};
  for (const auto& [mode, text] : modes) {
    ProgramSettings().cTransferMode = mode;
    // The time pane is filled again in every round, so finding it empty afterwards shows that each
    // update clears it and not just the first.
    host.StatusText(2, "17 sec");
    frame.UpdatePanes();
    EXPECT_EQ(frame.PaneText(0), QStringLiteral("12 object(s)"));
    EXPECT_EQ(frame.PaneText(1), QStringLiteral("1.50 MB"));
    EXPECT_EQ(frame.PaneText(2), QString());
    // The last pane follows the mode letter; an unknown one such as 'X' empties the pane instead
    // of leaving the previous mode's name there.
    EXPECT_EQ(frame.PaneText(3), QString::fromLatin1(text)) << mode;
  }
}

TEST_F(SessionHostTest, EngineTextsStayWhileItPumpsAndGoAtTheNextIdleUpdate) {
  frame.SetStatusSources([] { return std::string("3 object(s)"); }, {});
  host.StatusText(0, "Retrieving Directory...");
  // The idle timer falls due while the engine is at work; its pump must not replace the text.
  QThread::msleep(300);
  host.PumpOneMessage();
  host.PumpAllMessages();
  EXPECT_EQ(frame.PaneText(0), QStringLiteral("Retrieving Directory..."));
  // Back in the event loop, the idle update runs.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return frame.PaneText(0) == QStringLiteral("3 object(s)"); }, 5000));
}

TEST_F(SessionHostTest, PumpRunsWaitingEventsWithTheBusyCursor) {
  int ran = 0;
  QTimer::singleShot(0, [&] { ++ran; });
  // Pumping delivers the waiting timer event and also turns on the busy cursor, without a separate
  // call to SetBusyCursor.
  host.PumpOneMessage();
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(host.IsBusyCursorShown());
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Waiting for the user again ends it.
  uitest::RunLoop(50);
  EXPECT_FALSE(host.IsBusyCursorShown());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  host.SetBusyCursor(true);
  EXPECT_TRUE(host.IsBusyCursorShown());
  host.SetBusyCursor(false);
  EXPECT_FALSE(host.IsBusyCursorShown());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(SessionHostTest, TitleAndProgressWindows) {
  host.SetFrameTitle("ftp.example.org -Ferrow");
  EXPECT_EQ(frame.windowTitle(), QStringLiteral("ftp.example.org -Ferrow"));

  CWorkingDlg* working = frame.WorkingDlg();
  EXPECT_FALSE(working->isVisible());  // created hidden
  host.ProgressShow(true);
  EXPECT_TRUE(working->isVisible());
  host.ProgressActivity("Retrieving a.txt From ftp.example.org");
  host.ProgressRate("100 Bytes Received @ 1 /kbs");
  host.ProgressRange(0, 10);
  host.ProgressPos(4);
  // One step from position 4 gives 5, the value the loop below waits for.
  host.ProgressStep();
  EXPECT_EQ(Control<QLineEdit>(working, 1129)->text(),
            QStringLiteral("Retrieving a.txt From ftp.example.org"));
  EXPECT_EQ(Control<QLineEdit>(working, 1130)->text(),
            QStringLiteral("100 Bytes Received @ 1 /kbs"));
  EXPECT_EQ(Control<QProgressBar>(working, 1128)->maximum(), 10);
  // A shown bar follows within a fraction of a second, not on every step.
  QProgressBar* bar = Control<QProgressBar>(working, 1128);
  // Polls every 10 ms, at most 200 times, so a late redraw gets about two seconds, and a bar that
  // never moves fails the next check instead of hanging the test.
  for (int i = 0; i < 200 && bar->value() != 5; ++i) QTest::qWait(10);
  EXPECT_EQ(bar->value(), 5);
  host.ProgressShow(false);
  EXPECT_FALSE(working->isVisible());

  CConnectingDlg* connecting = frame.ConnectingDlg();
  EXPECT_FALSE(connecting->isVisible());
  host.ConnectingShow(true);
  host.ConnectingCaption("Connecting to ftp.example.org");
  EXPECT_TRUE(connecting->isVisible());
  EXPECT_EQ(connecting->windowTitle(), QStringLiteral("Connecting to ftp.example.org"));
  host.ConnectingShow(false);
  EXPECT_FALSE(connecting->isVisible());
}

TEST_F(SessionHostTest, ViewFieldsAreWhatTheViewSet) {
  EXPECT_FALSE(host.IsFileDownload());
  host.SetFileDownload(true);
  host.SetDownloadItem("big.iso", "734003200");
  EXPECT_TRUE(host.IsFileDownload());
  EXPECT_EQ(host.DownloadItemName(), "big.iso");
  EXPECT_EQ(host.DownloadItemSizeText(), "734003200");
}

TEST_F(SessionHostTest, UnattendedMessagesGoToStandardErrorAsOneLine) {
  host.SetUnattended(true);
  EXPECT_TRUE(host.IsUnattended());
  ::testing::internal::CaptureStderr();
  host.MessageBox("Error Creating Remote Directory\nPossible a Premissions Problem");
  // The caption does not appear in the expected output. In the message before it, the line break
  // becomes a space, so each message stays on one line.
  host.MessageBox("Error: 530 Login incorrect.", "Other caption");
  const std::string err = uitest::FerrowLines(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(err,
            "Ferrow: Error Creating Remote Directory Possible a Premissions Problem\n"
            "Ferrow: Error: 530 Login incorrect.\n");
}

TEST_F(SessionHostTest, UnattendedPromptsTakeTheirDefaultsWithoutWaiting) {
  host.SetUnattended(true);
  ::testing::internal::CaptureStderr();
  // Without a user, a password prompt gives no answer, the transfer mode falls back to binary and
  // an unsupported system is refused. Each prompt still prints its text, so the output shows what
  // was asked.
  EXPECT_EQ(host.AskPassword(), std::nullopt);
  EXPECT_EQ(host.AskFirewallPassword(), std::nullopt);
  EXPECT_EQ(host.AskTransferMode("notes.txt"), std::optional<char>('I'));
  EXPECT_FALSE(host.AskUnsupportedSystem("215 XENIX is not a supported system."));
  const std::string err = uitest::FerrowLines(::testing::internal::GetCapturedStderr());
  EXPECT_EQ(err,
            "Ferrow: Enter Password ? Password Required: \n"
            "Ferrow: Password Required. Password required for firewall:\n"
            "Ferrow: Select file transfer mode for: notes.txt\n"
            "Ferrow: 215 XENIX is not a supported system.\n");
}

TEST_F(SessionHostTest, PromptsAnswerWhatTheUserChose) {
  // Each answer is scheduled before its prompt is opened, because the Ask call returns only after
  // the dialog has closed. Button 1 accepts and button 2 cancels.
  uitest::WhenModal([](QWidget& dlg) {
    EXPECT_EQ(dlg.objectName(), QStringLiteral("265"));
    QTest::keyClicks(Control<QLineEdit>(&dlg, 1063), QStringLiteral("pw"));
    Control<QPushButton>(&dlg, 1)->click();
  });
  EXPECT_EQ(host.AskPassword(), std::optional<std::string>("pw"));

  uitest::WhenModal([](QWidget& dlg) {
    EXPECT_EQ(dlg.objectName(), QStringLiteral("266"));
    // Closing the window counts as giving no answer, which is different from accepting an empty
    // password.
    dlg.close();
  });
  EXPECT_EQ(host.AskFirewallPassword(), std::nullopt);

  uitest::WhenModal([](QWidget& dlg) {
    Control<QRadioButton>(&dlg, 1137)->click();
    Control<QPushButton>(&dlg, 1)->click();
  });
  EXPECT_EQ(host.AskTransferMode("a.txt"), std::optional<char>('A'));

  uitest::WhenModal([](QWidget& dlg) { Control<QPushButton>(&dlg, 1)->click(); });
  EXPECT_EQ(host.AskTransferMode("a.bin"), std::optional<char>('I'));  // no choice: binary

  uitest::WhenModal([](QWidget& dlg) { Control<QPushButton>(&dlg, 2)->click(); });
  EXPECT_EQ(host.AskTransferMode("a.bin"), std::nullopt);

  uitest::WhenModal([](QWidget& dlg) {
    EXPECT_EQ(dlg.objectName(), QStringLiteral("269"));
    Control<QPushButton>(&dlg, 1)->click();
  });
  EXPECT_TRUE(host.AskUnsupportedSystem("x"));
}

TEST_F(SessionHostTest, ModalPromptHoldsTheIdleUpdate) {
  frame.SetStatusSources([] { return std::string("idle"); }, {});
  host.StatusText(0, "Logging in user ");
  uitest::WhenModal([&](QWidget& dlg) {
    EXPECT_TRUE(frame.IdleUpdatesHeld());
    // The wait runs the event loop, so the idle timer can really fire while the prompt is open;
    // the text survives only because updates are held.
    QTest::qWait(450);  // idle timer due while the prompt is open
    EXPECT_EQ(frame.PaneText(0), QStringLiteral("Logging in user "));
    dlg.close();
  });
  host.AskPassword();
  EXPECT_FALSE(frame.IdleUpdatesHeld());
}

// Cancel in the real Connecting window ends an attempt on a host that never greets, at once
// and without retries; the next sequence is not cancelled by it.
TEST_F(SessionHostTest, ConnectingCancelEndsTheAttempt) {
  // A writable array is needed because mkdtemp replaces the X characters in place with the name it
  // chose.
  char folder[] = "/tmp/ferrow-connecting-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  ProgramSettings().strProgramDir = std::string(folder) + "/";
  // The long time limit and the three retries make the check sharp: if Cancel were ignored, the
  // attempt would wait and then connect again, and the connection count would exceed 1.
  ProgramSettings().nTimeLimit = 30;
  ProgramSettings().nRetry = 3;
  testsupport::ScriptedFtpServer silent;
  silent.setGreeting(testsupport::Reply().hang());
  CFtpSession session(host);
  CConnectingDlg* dlg = frame.ConnectingDlg();
  QPushButton* cancel = Control<QPushButton>(dlg, IDCANCEL);
  ASSERT_NE(cancel, nullptr);
  bool clicked = false;
  // Pressed once the window is up and the engine waits for the greeting.
  QTimer timer;
  // ConnectSequence blocks this function, so the click has to come from a timer that fires while
  // the engine pumps events. The flag limits it to one click.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!clicked && dlg->isVisible() && silent.connectionCount() > 0) {
      clicked = true;
      QTest::mouseClick(cancel, Qt::LeftButton);
    }
  });
  timer.start(20);
  EXPECT_EQ(session.ConnectSequence("127.0.0.1:" + std::to_string(silent.port()), "u", "p"), -1);
  timer.stop();
  EXPECT_TRUE(clicked);
  // A cancelled attempt returns -1 like a failed one, but leaves no error text, so the user is not
  // told of an error after cancelling.
  EXPECT_EQ(session.m_szLastError, "");
  EXPECT_EQ(session.m_bConnected, 0);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(silent.connectionCount(), 1);

  testsupport::ScriptedFtpServer server;
  // The same session object is used again, so a cancel flag left over from the first sequence
  // would make this one fail.
  EXPECT_EQ(session.ConnectSequence("127.0.0.1:" + std::to_string(server.port()), "u", "p"), 0)
      << session.m_szLastError;
  session.Quit();
  std::filesystem::remove_all(folder);
}

TEST(SessionHostDetached, WindowCallsDoNothingWithoutAFrame) {
  // Attach is never called here, so each call has to cope with the missing window.
  CQtSessionHost host;
  host.StatusText(0, "x");
  host.SetFrameTitle("x");
  host.ProgressShow(true);
  host.ProgressActivity("x");
  host.ProgressRange(0, 5);
  host.ProgressStep();
  host.ConnectingShow(true);
  host.ConnectingCaption("x");
  host.PumpOneMessage();
  host.PumpAllMessages();
  // Pumping may have turned on the busy cursor, which belongs to the application and not to the
  // frame. A short run of the event loop has to end it here too.
  uitest::RunLoop(20);
  EXPECT_FALSE(host.IsBusyCursorShown());
}

}  // namespace
