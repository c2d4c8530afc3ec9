// The main frame: local files and folders dropped onto the window are uploaded into the
// current remote directory, and the six connection-bound menu commands follow the connection.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDropEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QRadioButton>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/main_frame_drop.h"
#include "dialogs/file_exists_dlg.h"
#include "dialogs/file_mode_dlg.h"
#include "dialogs/message_box.h"
#include "tests/ui/ui_test_util.h"
#include "tests/ui/view_xfer_fixture.h"
#include "view/drag_out.h"
#include "view/view_commands.h"

namespace {

using namespace xfertest;

class FrameDropTest : public XferTest {
 protected:
  // A drop of local paths onto the frame, as the desktop delivers it; true when accepted.
  bool Drop(const std::vector<fs::path>& paths, QMimeData* mime = nullptr) {
    std::unique_ptr<QMimeData> own;
    if (!mime) {
      own = std::make_unique<QMimeData>();
      QList<QUrl> urls;
      for (const fs::path& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
      own->setUrls(urls);
      mime = own.get();
    }
    const QPointF at(Frame().width() / 2.0, Frame().height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&Frame(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&Frame(), &drop);
    if (!drop.isAccepted()) return false;
    // The upload runs right after the drop was answered.
    uitest::RunLoop(0);
    return true;
  }
};

TEST_F(FrameDropTest, FilesAndAFolderTreeDroppedOntoTheWindowAreUploadedWhole) {
  if (!server_) return;
  server().makeDir("target");
  Connect();
  ASSERT_EQ(Session().ChangeDir("target"), 2);
  View().DeleteAllItems();
  View().PopulateRemote();
  const fs::path src = dir_ / "src";
  WriteFile(src / "a.bin", BinaryBytes(50000, 7));
  WriteFile(src / "100% b.txt", "percent\r\n");
  WriteFile(src / "tree/x.txt", "x");
  WriteFile(src / "tree/sub/y.bin", BinaryBytes(3000, 8));
  fs::create_directories(src / "tree/sub/empty");
  ASSERT_TRUE(Drop({src / "a.bin", src / "100% b.txt", src / "tree"}));
  EXPECT_EQ(TreeOf(server().path("target")), TreeOf(src));
  // The list shows the remote directory as it is now, each name once.
  EXPECT_EQ(Names(), (std::vector<std::string>{"100% b.txt", "a.bin", "tree"}));
  EXPECT_EQ(View().Model().Record(Row("tree")).szType, "Folder");
  EXPECT_NE(Session().m_szCurDir.find("/target"), std::string::npos) << "back where it was";
}

TEST_F(FrameDropTest, CancelInTheFileExistsDialogSkipsThatFileAndTheLaterOnes) {
  if (!server_) return;
  server().writeFile("second.txt", "old");
  server().makeDir("folder");
  Connect();
  const fs::path src = dir_ / "src";
  WriteFile(src / "first.txt", "1");
  WriteFile(src / "second.txt", "2");
  WriteFile(src / "third.txt", "3");
  WriteFile(src / "folder/inner.txt", "inner");
  int dialogs = 0;
  uitest::WhenModal([&](QWidget& w) {
    ++dialogs;
    static_cast<QDialog&>(w).reject();
  });
  ASSERT_TRUE(Drop({src / "first.txt", src / "second.txt", src / "third.txt", src / "folder"}));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(server().readFile("first.txt"), "1");
  EXPECT_EQ(server().readFile("second.txt"), "old");
  EXPECT_FALSE(server().exists("third.txt"));
  EXPECT_EQ(server().readFile("folder/inner.txt"), "inner") << "later folders still go";
  EXPECT_EQ(Names(), (std::vector<std::string>{"first.txt", "folder", "second.txt"}));
}

// Cancel in the progress window while the first file is sent ends the whole drop: nothing
// after it is sent, and the server's word on the cut file is no outcome to show.
TEST_F(FrameDropTest, CancelDuringADropStopsTheWholeDrop) {
  if (!server_) return;
  Connect();
  const fs::path src = dir_ / "src";
  const std::string big = BinaryBytes(32 << 20, 9);
  WriteFile(src / "big.bin", big);
  WriteFile(src / "after.txt", "after");
  WriteFile(src / "folder/inner.txt", "inner");
  WriteFile(src / "later.txt", "later");
  testing::internal::CaptureStderr();
  {
    CancelWhenDataFlows cancel(Frame(), Session());
    ASSERT_TRUE(Drop({src / "big.bin", src / "after.txt", src / "folder", src / "later.txt"}));
    EXPECT_TRUE(cancel.Pressed());
  }
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  EXPECT_FALSE(server().exists("after.txt"));
  EXPECT_FALSE(server().exists("folder"));
  EXPECT_FALSE(server().exists("later.txt"));
  EXPECT_NE(server().readFile("big.bin"), big);
  EXPECT_EQ(lines.find("Ferrow: 2"), std::string::npos) << lines;
  EXPECT_TRUE(Session().m_bConnected);
  EXPECT_EQ(Session().m_nBusy, 0);
}

// The same in a dropped folder: Cancel in one of its sub-folders ends the folder and the drop.
TEST_F(FrameDropTest, CancelInADroppedFolderStopsTheWholeDrop) {
  if (!server_) return;
  Connect();
  const fs::path src = dir_ / "src";
  const std::string big = BinaryBytes(16 << 20, 10);
  for (const char* sub : {"a", "b", "c"}) WriteFile(src / "tree" / sub / "big.bin", big);
  WriteFile(src / "later.txt", "later");
  // One connection walks the folders with their files; with more, the folders are all made
  // first, and each session may have a file cut on the way.
  for (int connections : {1, 2}) {
    SCOPED_TRACE(connections);
    server().clearRoot();
    ProgramSettings().nConnections = connections;
    {
      CancelWhenDataFlows cancel(Frame(), Session());
      ASSERT_TRUE(Drop({src / "tree", src / "later.txt"}));
      EXPECT_TRUE(cancel.Pressed());
    }
    int entered = 0, sent = 0;
    for (const char* sub : {"a", "b", "c"}) {
      const std::string name = std::string("tree/") + sub + "/big.bin";
      if (server().exists(std::string("tree/") + sub)) ++entered;
      if (!server().exists(name)) continue;
      ++sent;
      EXPECT_NE(server().readFile(name), big) << name << " was not cut";
    }
    if (connections == 1) {
      EXPECT_LE(entered, 1);
    }
    EXPECT_LE(sent, connections);
    EXPECT_FALSE(server().exists("later.txt"));
    EXPECT_EQ(Session().m_szCurDir, "/") << "back where the drop began";
  }
}

// A dropped folder that did not arrive whole says which of its files are missing.
TEST_F(FrameDropTest, ADroppedFolderNamesTheFilesThatFailed) {
  if (!server_) return;
  server().makeDir("tree/clash");  // a folder there: the server refuses a file of that name
  Connect();
  const fs::path src = dir_ / "src";
  WriteFile(src / "tree/ok.txt", "ok");
  WriteFile(src / "tree/clash", "file here");
  WriteFile(src / "tree/sub/deep.txt", "deep");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Drop({src / "tree"}));
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(server().readFile("tree/ok.txt"), "ok");
  EXPECT_EQ(server().readFile("tree/sub/deep.txt"), "deep");
  EXPECT_TRUE(fs::is_directory(server().path("tree/clash")));
  EXPECT_EQ(lines.rfind("Ferrow: Folder tree was not copied whole. Not copied: tree/clash: "
                        "Unable To Replace clash: 5",
                        0),
            0)
      << lines;
}

// A pipe has no end to send: reading it would hold the window until some other program
// writes to it and closes it.
TEST_F(FrameDropTest, ADroppedPipeIsNotSent) {
  if (!server_) return;
  Connect();
  const fs::path src = dir_ / "src";
  WriteFile(src / "after.txt", "after");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  // Should the pipe be opened after all, writers come and go (for ten seconds at most) so
  // that the test ends.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200 && !done; ++i) {
      const int fd = ::open((src / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  testing::internal::CaptureStderr();
  const bool dropped = Drop({src / "pipe", src / "after.txt"});
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  done = true;
  writer.join();
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(server().exists("pipe"));
  EXPECT_EQ(server().readFile("after.txt"), "after");
  EXPECT_EQ(lines, "Ferrow: Not Sending " + (src / "pipe").string() + ": Not A Regular File\n");
}

// A failure that came with no reply of its own shows its own reason, not the reply line of an
// earlier command; a Cancel in the transfer-type question skips the file without a word.
TEST_F(FrameDropTest, AFailureWithoutAReplyShowsItsOwnReason) {
  if (!server_) return;
  Connect();
  const fs::path src = dir_ / "src";
  WriteFile(src / "good.txt", "good");
  fs::create_symlink(dir_ / "nothing-here", src / "unreadable.txt");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Drop({src / "good.txt", src / "unreadable.txt"}));
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(server().readFile("good.txt"), "good");
  EXPECT_FALSE(server().exists("unreadable.txt"));
  EXPECT_EQ(lines, "Ferrow: Unable To Open " + (src / "unreadable.txt").string() + "\n");

  // Prompt mode, with a person to answer: Cancel for the first file, Binary for the second.
  WriteFile(src / "skipped.txt", "skipped");
  WriteFile(src / "sent.txt", "sent");
  ProgramSettings().cTransferMode = 'P';
  app_->Host().SetUnattended(false);
  std::vector<std::string> boxes;
  int questions = 0;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* mode = qobject_cast<CFileModeDlg*>(modal)) {
      if (questions++ == 0) {
        mode->reject();
      } else {
        uitest::Control<QRadioButton>(mode, 1136)->click();
        mode->accept();
      }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes.push_back(box->text().toStdString());
      box->accept();
    }
  });
  answer.start(5);
  const bool dropped = Drop({src / "skipped.txt", src / "sent.txt"});
  answer.stop();
  app_->Host().SetUnattended(true);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(questions, 2);
  EXPECT_FALSE(server().exists("skipped.txt"));
  EXPECT_EQ(server().readFile("sent.txt"), "sent");
  EXPECT_EQ(boxes, std::vector<std::string>{});
}

TEST_F(FrameDropTest, OverwriteOfAListedNameReplacesItWithoutASecondItem) {
  if (!server_) return;
  server().writeFile("same.txt", "old content");
  Connect();
  const fs::path src = dir_ / "src";
  WriteFile(src / "same.txt", "new");
  uitest::WhenModal([&](QWidget& w) {
    uitest::Control<QRadioButton>(&w, CFileExistsDlg::kOverwrite)->click();
    static_cast<QDialog&>(w).accept();
  });
  ASSERT_TRUE(Drop({src / "same.txt"}));
  EXPECT_EQ(server().readFile("same.txt"), "new");
  EXPECT_EQ(Names(), std::vector<std::string>{"same.txt"});
  EXPECT_EQ(View().Model().Record(0).szSize, "3");
}

TEST_F(FrameDropTest, ADropWhileNotConnectedUploadsNothing) {
  if (!server_) return;
  const fs::path src = dir_ / "src";
  WriteFile(src / "a.txt", "a");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Drop({src / "a.txt"}));
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(lines, "Ferrow: System Not Connected To A Server\n");
  EXPECT_FALSE(server().exists("a.txt"));
}

// The view pumps events while it reads a listing into the list, with the engine idle: a drop
// then must wait, or its new items would land in a list that is about to be replaced.
TEST_F(FrameDropTest, ADropWhileTheViewIsBusyUploadsNothing) {
  if (!server_) return;
  Connect();
  const fs::path src = dir_ / "src";
  WriteFile(src / "a.txt", "a");
  testing::internal::CaptureStderr();
  {
    CViewCommands::BusyScope busy(&View().Commands());
    ASSERT_TRUE(Drop({src / "a.txt"}));
  }
  const std::string lines = uitest::FerrowLines(testing::internal::GetCapturedStderr());
  EXPECT_EQ(lines, "Ferrow: A transfer is in progress; the dropped files were not uploaded.\n");
  EXPECT_FALSE(server().exists("a.txt"));
  EXPECT_TRUE(Session().m_bConnected);
}

TEST_F(FrameDropTest, TheWindowRefusesItsOwnDragAndDragsWithoutLocalFiles) {
  if (!server_) return;
  server().writeFile("r.txt", "remote");
  Connect();
  Select({"r.txt"});
  std::unique_ptr<CFerrowDragData> own(CreateDragData(View()));
  ASSERT_NE(own, nullptr);
  own->SetDroppedCheck([] { return true; });
  EXPECT_FALSE(Drop({}, own.get()));
  EXPECT_FALSE(own->Fetched());
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.org/x.txt"))});
  EXPECT_FALSE(Drop({}, &web));
}

TEST_F(FrameDropTest, TheSixConnectionCommandsFollowTheConnection) {
  if (!server_) return;
  struct Command {
    int id;
    bool whenConnected;
  };
  const Command commands[] = {{32776, false},    {144, true}, {ID_DOWNLOAD, true},
                              {ID_UPLOAD, true}, {163, true}, {106, true}};
  for (const Command& c : commands)
    if (!Frame().FindAction(c.id) || Frame().FindAction(c.id)->parent() == &View())
      Frame().AddCommand(Frame().FileMenu(), c.id, QString::number(c.id));
  auto menuItem = [&](int id) -> QAction* {
    for (QAction* a : Frame().findChildren<QAction*>())
      if (a->data().toInt() == id && a->parent() != &View()) return a;
    return nullptr;
  };
  for (int connected : {0, 1, 0}) {
    Session().m_bConnected = connected;
    // Before the menu opens, as the desktop shows it.
    Q_EMIT Frame().FileMenu()->aboutToShow();
    for (const Command& c : commands) {
      ASSERT_NE(menuItem(c.id), nullptr) << c.id;
      EXPECT_EQ(menuItem(c.id)->isEnabled(), connected ? c.whenConnected : !c.whenConnected)
          << c.id << " connected " << connected;
    }
  }
  // The tool bar buttons keep their own state.
  View().EnableButton(ID_DOWNLOAD, false);
  Session().m_bConnected = 1;
  UpdateConnectionCommands(Frame(), Session());
  EXPECT_FALSE(View().IsButtonEnabled(ID_DOWNLOAD));
}

TEST_F(FrameDropTest, TheStatusPanesShowTheListTotalsAndTheTransferModeWhenIdle) {
  if (!server_) return;
  server().writeFile("a.txt", std::string(2048, 'a'));
  server().writeFile("b.txt", "b");
  Connect();
  View().ShowListTotals();
  ProgramSettings().cTransferMode = 'F';
  Frame().UpdatePanes();
  EXPECT_EQ(Frame().PaneText(0), QStringLiteral("2 object(s)"));
  EXPECT_EQ(Frame().PaneText(1), QString::fromStdString(View().m_strStatusSize));
  EXPECT_EQ(Frame().PaneText(2), QString());
  EXPECT_EQ(Frame().PaneText(3), QStringLiteral("Auto Detect"));
}

}  // namespace
