// The file error prompt 268 as a person sees it (offscreen).
#include "batch/file_error_dlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>

namespace {

// Runs action on the prompt once it is shown, then returns what AskNextFile gave.
bool AskWith(const std::function<void(CNextFileErrorDlg*)>& action) {
  // AskNextFile does not return until the prompt is answered, so the action is queued beforehand
  // and runs from the event loop behind the prompt. The visibility check passes over a dialog that
  // exists but is not shown.
  QTimer::singleShot(0, [action] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dlg = qobject_cast<CNextFileErrorDlg*>(w); dlg && dlg->isVisible()) action(dlg);
  });
  return AskNextFile(nullptr, "Unable to backup /srv/c/x file not found.");
}

// Finds a button by its object name, which is a number kept as text: "1" is Continue and "2" is
// Cancel.
QPushButton* Button(CNextFileErrorDlg* dlg, const char* id) {
  return dlg->findChild<QPushButton*>(QString::fromLatin1(id));
}

TEST(FileErrorPrompt, ShowsTheMessageReadOnly) {
  CNextFileErrorDlg dlg("Error Restoring /a the file was not found on h in C/a directory.");
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Error:"));
  QPlainTextEdit* text = dlg.findChild<QPlainTextEdit*>(QStringLiteral("1126"));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->toPlainText(),
            QStringLiteral("Error Restoring /a the file was not found on h in C/a directory.\n"
                           "To process next file click on continue."));
  EXPECT_EQ(Button(&dlg, "1")->text(), QStringLiteral("Continue"));
  EXPECT_EQ(Button(&dlg, "2")->text(), QStringLiteral("Cancel"));
}

TEST(FileErrorPrompt, OnlyContinueGoesOn) {
  EXPECT_TRUE(AskWith([](CNextFileErrorDlg* d) { Button(d, "1")->click(); }));
  EXPECT_FALSE(AskWith([](CNextFileErrorDlg* d) { Button(d, "2")->click(); }));
  // Escape, and closing the window below, must give false just as button 2 does: leaving the
  // prompt without a choice is no consent to continue.
  EXPECT_FALSE(AskWith([](CNextFileErrorDlg* d) {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d, &esc);
  }));
  EXPECT_FALSE(AskWith([](CNextFileErrorDlg* d) { d->close(); }));
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so the variable has to be set
  // first. Widgets need that QApplication, which is why the tests have their own main.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
