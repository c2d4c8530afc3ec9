// What the window keeps of its work: downloads and folder changes, round after round, against
// a real server. What one operation leaves behind must not pile up: the hidden transcript (the
// default) keeps its plain lines only, not a laid-out text box of them (measured: the only
// structure of the window that grew with each download and folder change).
#include <QPlainTextEdit>
#include <QTextBlock>

#include "app/transcript_pane.h"
#include "tests/ui/view_xfer_fixture.h"
#include "view/view_commands.h"

namespace {

using namespace xfertest;

class ViewMemoryTest : public XferTest {
 protected:
  // One round: into a folder, a download there, back up, a download of a top file.
  void Round(const fs::path& target) {
    Select({"docs"});
    View().Commands().OpenSelectedItem();
    Select({"a.bin"});
    OnDownload(View());
    View().Commands().OnUpOneLevel();
    Select({"top.txt"});
    OnDownload(View());
    ASSERT_EQ(ReadFile(target / "a.bin"), BinaryBytes(20000, 4));
    ASSERT_EQ(ReadFile(target / "top.txt"), "top");
    // Gone again, so the next round asks nothing.
    fs::remove(target / "a.bin");
    fs::remove(target / "top.txt");
  }
};

TEST_F(ViewMemoryTest, DownloadsAndFolderChangesLeaveNoTextBoxBehind) {
  if (!server_) return;
  server().writeFile("docs/a.bin", BinaryBytes(20000, 4));
  server().writeFile("top.txt", "top");
  Frame().show();
  Connect();
  const fs::path target = dir_ / "chosen";
  fs::create_directories(target);
  TheTransferHooks().chooseDownloadFolder = [&](QWidget*, const std::string&, const std::string&,
                                                const std::string&) {
    return std::optional<std::string>{target.string()};
  };
  CTranscriptPane& pane = *Frame().Transcript();
  ASSERT_TRUE(pane.isHidden()) << "the transcript is off by default";
  const QTextDocument& box = *pane.Text()->document();
  std::size_t lines = pane.LineCount();
  for (int round = 0; round < 6; ++round) {
    Round(target);
    QCoreApplication::processEvents();
    EXPECT_GT(pane.LineCount(), lines) << "each round is in the transcript";
    lines = pane.LineCount();
    EXPECT_LE(box.blockCount(), 1) << "round " << round;
    EXPECT_TRUE(box.isEmpty()) << "round " << round;
  }
  EXPECT_LE(pane.LineCount(), static_cast<std::size_t>(CTranscriptPane::kMaxLines));

  // Shown, it holds every line kept, the newest last; hidden again, it gives them up.
  pane.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(static_cast<std::size_t>(box.blockCount()), pane.LineCount());
  EXPECT_EQ(pane.Text()->toPlainText(), pane.PlainText());
  EXPECT_TRUE(pane.PlainText().contains(QStringLiteral("> RETR top.txt")));
  Select({"top.txt"});
  OnDownload(View());
  pane.Text();  // a shown pane takes new lines in batches: the box as it is once they came
  EXPECT_EQ(static_cast<std::size_t>(box.blockCount()), pane.LineCount());
  EXPECT_EQ(box.lastBlock().text(), pane.PlainText().section(QLatin1Char('\n'), -1));
  pane.hide();
  EXPECT_TRUE(box.isEmpty());
  EXPECT_GT(pane.LineCount(), lines);
}

}  // namespace
