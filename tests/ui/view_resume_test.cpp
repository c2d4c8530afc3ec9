// A download from the window whose data connection breaks half way: the failure message offers
// "Resume", which goes on where it stopped; "OK" keeps what arrived, and the next Download of
// the file takes it up. Against pyftpdlib slowed to two megabytes a second.
#include <sys/socket.h>

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>

#include "app/transcript_pane.h"
#include "ftp/resume_record.h"
#include "tests/ui/view_xfer_fixture.h"

namespace {

namespace fs = std::filesystem;
using xfertest::BinaryBytes;
using xfertest::ReadFile;

class ViewResumeTest : public xfertest::XferTest {
 protected:
  ViewResumeTest() { extraConfig_ = "max_rate=2000000\n"; }

  fs::path Local() const { return dir_ / "local"; }
  std::vector<fs::path> Partials() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(Local()))
      if (IsPartialName(e.path().filename().string())) found.push_back(e.path());
    return found;
  }
  int Restarts() const {
    const QString text = app_->MainFrame()->Transcript()->PlainText();
    return static_cast<int>(text.count(QStringLiteral("REST ")) -
                            text.count(QStringLiteral("REST 0")));
  }
};

// Cuts the data connection of the running download once a megabyte of it is on disk.
class BreakWhenHalfThere {
 public:
  BreakWhenHalfThere(CFtpSession& session, std::function<std::vector<fs::path>()> partials) {
    QObject::connect(&m_timer, &QTimer::timeout, [this, &session, partials] {
      if (m_bDone || session.m_sockData == plat::INVALID_SOCKET) return;
      for (const fs::path& p : partials()) {
        std::error_code ec;
        if (fs::file_size(p, ec) >= (1u << 20) && !ec) {
          m_bDone = true;
          ::shutdown(session.m_sockData, SHUT_RDWR);
        }
      }
    });
    m_timer.start(1);
  }
  bool Done() const { return m_bDone; }

 private:
  QTimer m_timer;
  bool m_bDone = false;
};

// Answers the failure message with the button of that text, as soon as it shows.
class AnswerResumeQuestion {
 public:
  explicit AnswerResumeQuestion(const QString& answer) {
    QObject::connect(&m_timer, &QTimer::timeout, [this, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (box->objectName() != QStringLiteral("ResumeDownload")) {
        // Any other message is a failure of the test, never a window left waiting for a click.
        ADD_FAILURE() << "unexpected message: " << box->text().toStdString();
        box->reject();
        return;
      }
      ++m_nAsked;
      for (QAbstractButton* b : box->buttons())
        if (b->text() == answer) b->click();
    });
    m_timer.start(10);
  }
  int Asked() const { return m_nAsked; }

 private:
  QTimer m_timer;
  int m_nAsked = 0;
};

TEST_F(ViewResumeTest, TheFailureMessageOffersResumeAndOkLeavesItForTheNextDownload) {
  if (!server_) return;
  const std::string bytes = BinaryBytes(4u << 20, 3);
  server().writeFile("big.bin", bytes);
  // The server goes on sending the rest of the file after the cut before it answers, and the
  // resumed download moves at the server's slowed rate; a busy machine may slow it far below
  // that, so no limit ends a transfer that is still moving. The test cuts it itself.
  ProgramSettings().nTimeLimit = 600;
  Connect();
  app_->Host().SetUnattended(false);
  TheTransferHooks().chooseDownloadFolder = [&](QWidget*, const std::string&, const std::string&,
                                                const std::string&) -> std::optional<std::string> {
    return Local().string();
  };
  for (const char* answer : {"Resume", "OK"}) {
    SCOPED_TRACE(answer);
    fs::remove(Local() / "big.bin");
    Select({"big.bin"});
    const int restartsBefore = Restarts();
    {
      BreakWhenHalfThere cut(Session(), [this] { return Partials(); });
      AnswerResumeQuestion asked{QString::fromLatin1(answer)};
      ASSERT_TRUE(View().RunCommand(ID_DOWNLOAD));
      if (HasFailure()) ADD_FAILURE() << app_->MainFrame()->Transcript()->PlainText().toStdString();
      ASSERT_TRUE(cut.Done());
      EXPECT_EQ(asked.Asked(), 1);
    }
    if (std::string(answer) == "OK") {
      EXPECT_FALSE(fs::exists(Local() / "big.bin"));
      ASSERT_EQ(Partials().size(), 1u);
      // The next download of the same file goes on from there.
      Select({"big.bin"});
      ASSERT_TRUE(View().RunCommand(ID_DOWNLOAD));
    }
    EXPECT_TRUE(ReadFile(Local() / "big.bin") == bytes);
    EXPECT_EQ(Restarts(), restartsBefore + 1);
    EXPECT_TRUE(Partials().empty());
  }
}

}  // namespace
