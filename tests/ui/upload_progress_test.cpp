// The "Working..." window of an upload: the File Exists question comes first, with no progress
// window over it, and while the file is sent the window names that file, not what an earlier
// operation left in it.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QRadioButton>

#include "app/main_frame_drop.h"
#include "dialogs/file_exists_dlg.h"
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

}  // namespace
