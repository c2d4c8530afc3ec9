// The "Working..." window steps aside for the program's questions (modal dialogs) and comes
// back after them with what it showed; hidden by the program meanwhile, it stays hidden and
// shows nothing of that operation when it is shown again.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QTimer>

#include "dialogs/working_dlg.h"

namespace {

struct AsideCase {
  const char* name;
  bool hiddenDuringQuestion;  // the program hides the window while the question is open
};
void PrintTo(const AsideCase& c, std::ostream* os) {
  *os << c.name;
}

class WorkingAsideTest : public testing::TestWithParam<AsideCase> {};

TEST_P(WorkingAsideTest, AQuestionSetsTheWindowAside) {
  CWorkingDlg working;
  working.SetActivity("Sending a.txt To a.txt");
  working.show();
  auto* activity = working.findChild<QLineEdit*>(QStringLiteral("1129"));
  ASSERT_NE(activity, nullptr);
  QDialog question;
  bool visibleDuringQuestion = true;
  QTimer::singleShot(0, &question, [&] {
    visibleDuringQuestion = working.isVisible();
    if (GetParam().hiddenDuringQuestion) working.hide();
    question.accept();
  });
  QTimer::singleShot(5000, &question, [&] { question.reject(); });  // bounded
  question.exec();
  EXPECT_FALSE(visibleDuringQuestion);
  EXPECT_EQ(working.isVisible(), !GetParam().hiddenDuringQuestion);
  EXPECT_EQ(activity->text().isEmpty(), GetParam().hiddenDuringQuestion)
      << activity->text().toStdString();
  // Shown again for the next operation, nothing of the last one is left in it.
  working.hide();
  working.show();
  EXPECT_TRUE(activity->text().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkingAsideTest,
                         testing::Values(AsideCase{"BackAfterTheQuestion", false},
                                         AsideCase{"HiddenMeanwhile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
