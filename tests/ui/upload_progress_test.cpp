// The "Working..." window of an upload: the File Exists question comes first, with no progress
// window over it, and while the file is sent the window names that file, not what an earlier
// operation left in it.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QRadioButton>

#include "app/main_frame_drop.h"
#include "dialogs/file_exists_dlg.h"
#include "dialogs/file_mode_dlg.h"
#include "tests/ui/view_xfer_fixture.h"

namespace {

namespace fs = std::filesystem;
using xfertest::XferTest;

struct UploadStart {
  const char* name;
  void (*start)(CMainFrame& frame, CFerrowView& view, CFtpSession& session,
                const std::string& path);
};
void PrintTo(const UploadStart& s, std::ostream* os) {
  *os << s.name;
}

class UploadProgressTest : public XferTest, public testing::WithParamInterface<UploadStart> {};

TEST_P(UploadProgressTest, TheQuestionComesFirstAndTheWindowNamesTheFileSent) {
  if (!server_) return;
  server().writeFile("big.bin", "old");
  Connect();
  const fs::path local = dir_ / "local" / "big.bin";
  xfertest::WriteFile(local, xfertest::BinaryBytes(4 << 20, 3));
  TheTransferHooks().chooseUploadFile = [&](QWidget*, const std::string&,
                                            const std::string&) -> std::optional<std::string> {
    return local.string();
  };
  CWorkingDlg* working = Frame().WorkingDlg();
  auto* activity = working->findChild<QLineEdit*>(QStringLiteral("1129"));
  ASSERT_NE(activity, nullptr);
  // What the window shows whenever it is on screen, from the start to the end.
  std::vector<std::string> shown;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (working->isVisible() && (shown.empty() || shown.back() != activity->text().toStdString()))
      shown.push_back(activity->text().toStdString());
  });
  watch.start(1);
  bool asked = false;
  bool workingAtQuestion = true;
  uitest::WhenModal([&](QWidget& w) {
    auto* dlg = qobject_cast<CFileExistsDlg*>(&w);
    ASSERT_NE(dlg, nullptr);
    asked = true;
    workingAtQuestion = working->isVisible();
    uitest::Control<QRadioButton>(dlg, CFileExistsDlg::kOverwrite)->click();
    dlg->accept();
  });
  GetParam().start(Frame(), View(), Session(), local.string());
  watch.stop();
  EXPECT_TRUE(asked);
  EXPECT_FALSE(workingAtQuestion);
  for (const std::string& text : shown) EXPECT_NE(text.find("big.bin"), std::string::npos) << text;
  EXPECT_FALSE(working->isVisible());
  EXPECT_EQ(server().readFile("big.bin").size(), std::size_t{4 << 20});
}

INSTANTIATE_TEST_SUITE_P(
    Starts, UploadProgressTest,
    testing::Values(UploadStart{"UploadCommand", [](CMainFrame&, CFerrowView& view, CFtpSession&,
                                                    const std::string&) { OnUpload(view); }},
                    UploadStart{"Drop",
                                [](CMainFrame& frame, CFerrowView& view, CFtpSession& session,
                                   const std::string& path) {
                                  OnDropFiles(frame, view, session, {path});
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The transfer-type question ("Prompt" mode) is no transfer either: the window steps aside for
// it and comes back, still naming the file, once it is answered.
TEST_F(XferTest, TheTransferTypeQuestionHasNoProgressWindowOverIt) {
  if (!server_) return;
  Connect();
  app_->Host().SetUnattended(false);
  ProgramSettings().cTransferMode = 'P';
  const fs::path local = dir_ / "local" / "new.bin";
  xfertest::WriteFile(local, xfertest::BinaryBytes(1 << 20, 5));
  TheTransferHooks().chooseUploadFile = [&](QWidget*, const std::string&,
                                            const std::string&) -> std::optional<std::string> {
    return local.string();
  };
  CWorkingDlg* working = Frame().WorkingDlg();
  bool asked = false;
  bool workingAtQuestion = true;
  bool backAfter = false;
  std::string textAfter;
  uitest::WhenModal([&](QWidget& w) {
    auto* dlg = qobject_cast<CFileModeDlg*>(&w);
    ASSERT_NE(dlg, nullptr) << w.objectName().toStdString();
    asked = true;
    workingAtQuestion = working->isVisible();
    dlg->accept();
    backAfter = working->isVisible();
    textAfter = working->findChild<QLineEdit*>(QStringLiteral("1129"))->text().toStdString();
  });
  OnUpload(View());
  EXPECT_TRUE(asked);
  EXPECT_FALSE(workingAtQuestion);
  EXPECT_TRUE(backAfter);
  EXPECT_NE(textAfter.find("new.bin"), std::string::npos) << textAfter;
  EXPECT_FALSE(working->isVisible());
  EXPECT_EQ(server().readFile("new.bin").size(), std::size_t{1 << 20});
}

}  // namespace
