// The transcript below the list: what went to the server and came back, with the status
// texts, each line timed; passwords never show; off by default; bounded; copyable.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <chrono>
#include <fstream>

#include "app/ferrow_app.h"
#include "app/ftp_link.h"
#include "app/main_frame.h"
#include "app/settings.h"
#include "app/transcript_pane.h"
#include "tests/support/real_servers.h"
#include "tests/ui/program_fixture.h"
#include "tests/ui/ui_test_util.h"
#include "view/ferrow_view.h"
#include "view/view_commands.h"

namespace {

QAction* TranscriptCommand(CMainFrame& frame) {
  for (QAction* a : frame.ViewMenu()->actions())
    if (a->objectName() == QStringLiteral("Transcript")) return a;
  return nullptr;
}

class TranscriptTest : public testsupport::RealServerTest {};

TEST_F(TranscriptTest, ShowsCommandsRepliesAndStatusTextsButNoPassword) {
  uitest::ProgramFolder folder("\"TIMELIMIT\"=\"10\"\n");
  ASSERT_FALSE(folder.dir().empty());
  std::ofstream(folder.dir() / "Profiles.ini") << "";
  server().writeFile("docs/a.txt", "hello");
  CFerrowApp app("");
  ASSERT_TRUE(app.InitInstance());
  CMainFrame& frame = *app.MainFrame();
  CTranscriptPane* pane = frame.Transcript();
  ASSERT_NE(pane, nullptr);
  QAction* show = TranscriptCommand(frame);
  ASSERT_NE(show, nullptr) << "no View > Transcript";
  EXPECT_FALSE(pane->isVisible()) << "the transcript is off by default";

  auto* view = qobject_cast<CFerrowView*>(frame.View());
  ASSERT_NE(view, nullptr);
  view->Commands().OpenFtpLink(uitest::LinkTo(server(), "/docs"));
  ASSERT_EQ(app.Session().m_bConnected, 1);

  const QString text = pane->PlainText();
  for (const QString& expected :
       {QStringLiteral("> USER ") + QString::fromStdString(server().user()),
        QStringLiteral("> PASS ****"), QStringLiteral("< 230 "), QStringLiteral("> CWD /docs"),
        QStringLiteral("< 250 "), QStringLiteral("> MLSD"), QStringLiteral("Login Complete")})
    EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << " not in\n"
                                         << text.toStdString();
  EXPECT_FALSE(
      text.contains(QStringLiteral("PASS ") + QString::fromStdString(server().password())));
  // Every line starts with its time.
  for (const QString& line : text.split(QLatin1Char('\n')))
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d "))
                    .match(line)
                    .hasMatch())
        << line.toStdString();

  show->trigger();
  EXPECT_TRUE(pane->isVisible());
  EXPECT_EQ(ProgramSettings().bTranscript, 1);
  pane->Text()->selectAll();
  pane->Text()->copy();
  EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("> PASS ****")));
  // Its own close button is the same as the menu's.
  pane->close();
  EXPECT_FALSE(show->isChecked());
  EXPECT_EQ(ProgramSettings().bTranscript, 0);
  app.ExitInstance();
}

// Shown once, the transcript shows at the next start too; hidden, it stays hidden.
TEST(TranscriptPane, ItsChoiceIsKeptForTheNextStart) {
  for (bool shown : {true, false}) {
    uitest::ProgramFolder folder("");
    ASSERT_FALSE(folder.dir().empty());
    std::ofstream(folder.dir() / "Profiles.ini") << "";
    {
      CFerrowApp app("");
      ASSERT_TRUE(app.InitInstance());
      QAction* show = TranscriptCommand(*app.MainFrame());
      ASSERT_NE(show, nullptr);
      if (shown) show->trigger();
      app.ExitInstance();
    }
    ProgramSettings() = PROGRAM_SETTINGS{};
    CFerrowApp again("");
    ASSERT_TRUE(again.InitInstance());
    EXPECT_EQ(again.MainFrame()->Transcript()->isVisible(), shown);
    again.ExitInstance();
  }
}

TEST(TranscriptPane, KeepsOnlyTheNewestLines) {
  CTranscriptPane pane;
  for (int i = 0; i < CTranscriptPane::kMaxLines + 500; ++i)
    pane.Add(CTranscriptPane::Kind::Received, QStringLiteral("200 line %1").arg(i));
  EXPECT_LE(pane.Text()->document()->blockCount(), CTranscriptPane::kMaxLines);
  EXPECT_TRUE(pane.PlainText().endsWith(
      QStringLiteral("< 200 line %1").arg(CTranscriptPane::kMaxLines + 499)));
  // A text with its own line break stays one line.
  pane.Add(CTranscriptPane::Kind::Status, QStringLiteral("a\r\nb"));
  EXPECT_TRUE(pane.PlainText().endsWith(QStringLiteral("a  b")));
}

// A hidden pane only keeps its lines; the widget gets them when someone looks, and a shown pane
// gets new lines in batches, not one layout per line.
TEST(TranscriptPane, FillsItsTextOnlyWhenShownAndInBatches) {
  CTranscriptPane pane;
  auto* widget = pane.findChild<QPlainTextEdit*>(QStringLiteral("TranscriptText"));
  ASSERT_NE(widget, nullptr);
  for (int i = 0; i < 3 * CTranscriptPane::kMaxLines; ++i)
    pane.Add(CTranscriptPane::Kind::Sent, QStringLiteral("NOOP %1").arg(i));
  EXPECT_TRUE(widget->toPlainText().isEmpty()) << "a hidden pane laid out its lines";

  pane.show();
  EXPECT_EQ(widget->document()->blockCount(), CTranscriptPane::kMaxLines);
  EXPECT_TRUE(widget->toPlainText()
                  .section(QLatin1Char('\n'), 0, 0)
                  .endsWith(QStringLiteral("> NOOP %1").arg(2 * CTranscriptPane::kMaxLines)));
  EXPECT_TRUE(widget->toPlainText().endsWith(
      QStringLiteral("> NOOP %1").arg(3 * CTranscriptPane::kMaxLines - 1)));

  for (int i = 0; i < 50; ++i)
    pane.Add(CTranscriptPane::Kind::Received, QStringLiteral("200 %1").arg(i));
  EXPECT_FALSE(widget->toPlainText().endsWith(QStringLiteral("< 200 49")))
      << "a shown pane laid out each line as it came";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!widget->toPlainText().endsWith(QStringLiteral("< 200 49")) &&
         std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(widget->toPlainText().endsWith(QStringLiteral("< 200 49")));
  EXPECT_EQ(widget->document()->blockCount(), CTranscriptPane::kMaxLines);
}

}  // namespace
