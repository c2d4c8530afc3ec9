// The main frame: local files and folders dropped onto the window are uploaded into the
// current remote directory, and the six connection-bound menu commands follow the connection.
#include <QAction>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QRadioButton>
#include <QUrl>

#include "app/main_frame_drop.h"
#include "dialogs/file_exists_dlg.h"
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
    CViewCommands::BusyScope busy(CViewCommands::Of(View()));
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
