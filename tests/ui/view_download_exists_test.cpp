// Downloads into a local folder that already holds a file of the same name, against a real
// server: the File Exists question (Rename, OverWrite Existing, Skip, and "for all" when
// several files come), answered in the real dialog.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>

#include "dialogs/file_exists_dlg.h"
#include "tests/ui/ui_test_util.h"
#include "tests/ui/view_xfer_fixture.h"

namespace {

using namespace xfertest;

// One answer to the question: the choice (0 for Cancel), the name typed for a Rename, and
// whether "for all" is checked.
struct Answer {
  int choice;
  const char* name = "";
  bool forAll = false;
};

// What one question showed.
struct Asked {
  std::string name;
  bool forAllOffered = false;
  std::vector<int> choices;
  bool localLabel = false;
};

// Answers every File Exists question in turn, from inside its event loop, and records what
// each showed. Questions beyond the answers given are cancelled and fail the test.
class Answerer {
 public:
  explicit Answerer(std::vector<Answer> answers) : m_answers(std::move(answers)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
    m_timer.start(5);
  }
  const std::vector<Asked>& asked() const { return m_asked; }

 private:
  void Look() {
    auto* dlg = qobject_cast<CFileExistsDlg*>(QApplication::activeModalWidget());
    if (!dlg || dlg->property("answered").toBool()) return;
    dlg->setProperty("answered", true);
    Asked a;
    a.name = uitest::Control<QLineEdit>(dlg, 1052)->text().toStdString();
    auto* forAll = uitest::Control<QCheckBox>(dlg, CFileExistsDlg::kForAll);
    a.forAllOffered = forAll != nullptr;
    for (int id : {CFileExistsDlg::kRename, CFileExistsDlg::kAppend, CFileExistsDlg::kOverwrite,
                   CFileExistsDlg::kSkip})
      if (uitest::Control<QRadioButton>(dlg, id)) a.choices.push_back(id);
    a.localLabel = uitest::HasLabel(*dlg, QStringLiteral("File already exists on local system:"));
    m_asked.push_back(a);
    if (m_asked.size() > m_answers.size()) {
      ADD_FAILURE() << "unexpected question about " << a.name;
      dlg->reject();
      return;
    }
    const Answer& answer = m_answers[m_asked.size() - 1];
    if (answer.choice == 0) {
      dlg->reject();
      return;
    }
    uitest::Control<QRadioButton>(dlg, answer.choice)->click();
    if (answer.choice == CFileExistsDlg::kRename)
      uitest::Control<QLineEdit>(dlg, 1052)->setText(QString::fromUtf8(answer.name));
    if (answer.forAll) forAll->setChecked(true);
    dlg->accept();
  }

  std::vector<Answer> m_answers;
  std::vector<Asked> m_asked;
  QTimer m_timer;
};

class DownloadExistsTest : public XferTest {
 protected:
  // The server holds name with "new <name>"; the chosen folder holds the names in local with
  // "old <name>".
  void Prepare(const std::vector<std::string>& remote, const std::vector<std::string>& local) {
    for (const std::string& name : remote) server().writeFile(name, "new " + name);
    fs::create_directories(Target());
    for (const std::string& name : local) WriteFile(Target() / name, "old " + name);
    Connect();
    Select(remote);
    TheTransferHooks().chooseDownloadFolder =
        [this](QWidget*, const std::string&, const std::string&,
               const std::string&) -> std::optional<std::string> { return Target().string(); };
  }

  // dir_ is made in SetUp.
  fs::path Target() const { return dir_ / "chosen"; }
};

struct SingleCase {
  const char* name;
  Answer answer;
  std::map<std::string, std::string> after;
};

void PrintTo(const SingleCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadExistsSingle : public DownloadExistsTest,
                             public testing::WithParamInterface<SingleCase> {};

TEST_P(DownloadExistsSingle, TheAnswerDecidesWhatTheFolderHolds) {
  if (!server_) return;
  Prepare({"doc.txt"}, {"doc.txt"});
  Answerer answerer({GetParam().answer});
  OnDownload(View());
  ASSERT_EQ(answerer.asked().size(), 1u);
  const Asked& asked = answerer.asked().front();
  EXPECT_EQ(asked.name, "doc.txt");
  EXPECT_TRUE(asked.localLabel);
  // One file: nothing for "for all" to apply to; no Append until downloads can resume.
  EXPECT_FALSE(asked.forAllOffered);
  EXPECT_EQ(asked.choices, (std::vector<int>{CFileExistsDlg::kRename, CFileExistsDlg::kOverwrite,
                                             CFileExistsDlg::kSkip}));
  EXPECT_EQ(TreeOf(Target()), GetParam().after);
  EXPECT_TRUE(View().IsButtonEnabled(ID_DOWNLOAD) || !View().Action(ID_DOWNLOAD));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadExistsSingle,
    testing::Values(
        SingleCase{"Overwrite", {CFileExistsDlg::kOverwrite}, {{"doc.txt", "new doc.txt"}}},
        SingleCase{"Rename",
                   {CFileExistsDlg::kRename, "doc-2.txt"},
                   {{"doc.txt", "old doc.txt"}, {"doc-2.txt", "new doc.txt"}}},
        SingleCase{"Skip", {CFileExistsDlg::kSkip}, {{"doc.txt", "old doc.txt"}}},
        SingleCase{"Cancel", {0}, {{"doc.txt", "old doc.txt"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SeveralCase {
  const char* name;
  std::vector<Answer> answers;               // one per question, in the order of the rows
  std::map<std::string, std::string> after;  // free.txt apart
  int cancelledAt = -1;                      // the question answered with Cancel
};

void PrintTo(const SeveralCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadExistsSeveral : public DownloadExistsTest,
                              public testing::WithParamInterface<SeveralCase> {};

// a.txt, b.txt and c.txt exist; free.txt does not and is never asked about.
TEST_P(DownloadExistsSeveral, ForAllAnswersTheRest) {
  if (!server_) return;
  Prepare({"a.txt", "b.txt", "c.txt", "free.txt"}, {"a.txt", "b.txt", "c.txt"});
  // The rows in the order the download takes them.
  std::vector<std::string> rows;
  for (int r : View().SelectedRows()) rows.push_back(View().Model().Record(r).szName);
  std::vector<std::string> order = rows;
  order.erase(std::remove(order.begin(), order.end(), "free.txt"), order.end());
  ASSERT_EQ(order.size(), 3u);
  const int cancelled = GetParam().cancelledAt;
  const auto place = [&](const std::string& name) {
    return std::find(rows.begin(), rows.end(), name) - rows.begin();
  };
  const bool freeFetched = cancelled < 0 || place("free.txt") < place(order[cancelled]);

  Answerer answerer(GetParam().answers);
  OnDownload(View());
  ASSERT_EQ(answerer.asked().size(), GetParam().answers.size());
  for (std::size_t i = 0; i < answerer.asked().size(); ++i) {
    EXPECT_EQ(answerer.asked()[i].name, order[i]);
    EXPECT_TRUE(answerer.asked()[i].forAllOffered);
  }
  // The expected contents name the files by their place in the order: 0, 1, 2.
  std::map<std::string, std::string> after;
  for (const auto& [name, content] : GetParam().after) {
    auto fill = [&](std::string text) {
      for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string key = "<" + std::to_string(i) + ">";
        const std::string stem = order[i].substr(0, order[i].find('.'));
        for (std::size_t at; (at = text.find(key)) != std::string::npos;)
          text.replace(at, key.size(), stem);
      }
      return text;
    };
    after[fill(name)] = fill(content);
  }
  if (freeFetched) after["free.txt"] = "new free.txt";
  EXPECT_EQ(TreeOf(Target()), after);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadExistsSeveral,
    testing::Values(
        SeveralCase{
            "OverwriteForAll",
            {{CFileExistsDlg::kOverwrite, "", true}},
            {{"<0>.txt", "new <0>.txt"}, {"<1>.txt", "new <1>.txt"}, {"<2>.txt", "new <2>.txt"}}},
        SeveralCase{
            "SkipForAll",
            {{CFileExistsDlg::kSkip, "", true}},
            {{"<0>.txt", "old <0>.txt"}, {"<1>.txt", "old <1>.txt"}, {"<2>.txt", "old <2>.txt"}}},
        // The typed name for the first, the first free "name (n)" for the others.
        SeveralCase{"RenameForAll",
                    {{CFileExistsDlg::kRename, "mine.txt", true}},
                    {{"<0>.txt", "old <0>.txt"},
                     {"mine.txt", "new <0>.txt"},
                     {"<1>.txt", "old <1>.txt"},
                     {"<1> (1).txt", "new <1>.txt"},
                     {"<2>.txt", "old <2>.txt"},
                     {"<2> (1).txt", "new <2>.txt"}}},
        SeveralCase{"EachAskedWithoutForAll",
                    {{CFileExistsDlg::kOverwrite},
                     {CFileExistsDlg::kSkip},
                     {CFileExistsDlg::kRename, "kept.txt"}},
                    {{"<0>.txt", "new <0>.txt"},
                     {"<1>.txt", "old <1>.txt"},
                     {"<2>.txt", "old <2>.txt"},
                     {"kept.txt", "new <2>.txt"}}},
        // Cancel ends the download: the files after it are not fetched, free ones neither.
        SeveralCase{
            "CancelStopsTheRest",
            {{CFileExistsDlg::kOverwrite}, {0}},
            {{"<0>.txt", "new <0>.txt"}, {"<1>.txt", "old <1>.txt"}, {"<2>.txt", "old <2>.txt"}},
            1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadExistsTest, ARenameToAnotherTakenNameIsAskedAboutInTurn) {
  if (!server_) return;
  Prepare({"doc.txt"}, {"doc.txt", "taken.txt", "doc (1).txt"});
  Answerer answerer({{CFileExistsDlg::kRename, "taken.txt"},
                     {CFileExistsDlg::kRename, "sub/x"},
                     {CFileExistsDlg::kRename, "last.txt"}});
  OnDownload(View());
  ASSERT_EQ(answerer.asked().size(), 3u);
  EXPECT_EQ(answerer.asked()[1].name, "taken.txt");
  // A name with a path is no local file name: asked again about the same one.
  EXPECT_EQ(answerer.asked()[2].name, "taken.txt");
  EXPECT_EQ(TreeOf(Target()),
            (std::map<std::string, std::string>{{"doc.txt", "old doc.txt"},
                                                {"taken.txt", "old taken.txt"},
                                                {"doc (1).txt", "old doc (1).txt"},
                                                {"last.txt", "new doc.txt"}}));
}

TEST_F(DownloadExistsTest, AFolderOfTheSameNameIsAskedAboutToo) {
  if (!server_) return;
  Prepare({"doc.txt"}, {});
  fs::create_directories(Target() / "doc.txt");
  Answerer answerer(std::vector<Answer>{{CFileExistsDlg::kSkip}});
  OnDownload(View());
  EXPECT_EQ(answerer.asked().size(), 1u);
  EXPECT_TRUE(fs::is_directory(Target() / "doc.txt"));
}

class DoubleClickExistsTest : public XferTest {
 protected:
  void SetUp() override {
    XferTest::SetUp();
    if (!server_ || !app_) return;
    server().writeFile("doc.txt", "new");
    Connect();
    View().m_strLocalDir = (dir_ / "local").string();
    WriteFile(dir_ / "local" / "doc.txt", "old");
    TheTransferHooks().openCommand = [this](const std::string&, const std::string& path) {
      opened_.push_back(path);
      return std::vector<std::string>{"/bin/true"};
    };
  }
  std::vector<std::string> opened_;
};

TEST_F(DoubleClickExistsTest, ASavedCopyAsksAndTheViewerGetsTheChosenPath) {
  if (!server_) return;
  ProgramSettings().bSaveOnDoubleClick = 1;
  ProgramSettings().bViewOnDoubleClick = 1;
  {
    Answerer answerer(std::vector<Answer>{{CFileExistsDlg::kSkip}});
    EXPECT_EQ(OpenRemoteFile(View(), Row("doc.txt")), 0);
    ASSERT_EQ(answerer.asked().size(), 1u);
    EXPECT_FALSE(answerer.asked().front().forAllOffered);
  }
  EXPECT_EQ(ReadFile(dir_ / "local" / "doc.txt"), "old");
  EXPECT_TRUE(opened_.empty()) << "a skipped file is not opened";

  Answerer answerer({{CFileExistsDlg::kRename, "doc-new.txt"}});
  EXPECT_EQ(OpenRemoteFile(View(), Row("doc.txt")), 2);
  EXPECT_EQ(ReadFile(dir_ / "local" / "doc.txt"), "old");
  EXPECT_EQ(ReadFile(dir_ / "local" / "doc-new.txt"), "new");
  EXPECT_EQ(opened_, (std::vector<std::string>{(dir_ / "local" / "doc-new.txt").string()}));
}

TEST_F(DoubleClickExistsTest, ATemporaryCopyIsReplacedWithoutAsking) {
  if (!server_) return;
  ProgramSettings().bSaveOnDoubleClick = 0;
  ProgramSettings().bViewOnDoubleClick = 0;
  WriteFile(TempDir() / "doc.txt", "an earlier temporary copy");
  Answerer answerer({});
  EXPECT_EQ(OpenRemoteFile(View(), Row("doc.txt")), 2);
  EXPECT_TRUE(answerer.asked().empty());
  EXPECT_EQ(ReadFile(TempDir() / "doc.txt"), "new");
  EXPECT_EQ(ReadFile(dir_ / "local" / "doc.txt"), "old");
}

}  // namespace

namespace {

// A downloaded folder asks about each file already there, offering "for all"; Skip for all
// keeps every old file, the new ones still come.
TEST_F(DownloadExistsTest, AFolderAsksAboutEachFileAlreadyThere) {
  if (!server_) return;
  server().writeFile("tree/a.txt", "new a");
  server().writeFile("tree/b.txt", "new b");
  server().writeFile("tree/c.txt", "new c");
  fs::create_directories(Target() / "tree");
  WriteFile(Target() / "tree/a.txt", "old a");
  WriteFile(Target() / "tree/b.txt", "old b");
  Connect();
  Select({"tree"});
  TheTransferHooks().chooseDownloadFolder =
      [this](QWidget*, const std::string&, const std::string&,
             const std::string&) -> std::optional<std::string> { return Target().string(); };
  Answerer answerer({{CFileExistsDlg::kSkip, "", true}});
  testing::internal::CaptureStderr();
  OnDownload(View());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(uitest::FerrowLines(said), "") << "a skip the user chose is no failure to report";
  ASSERT_EQ(answerer.asked().size(), 1u) << "for all answers the rest";
  EXPECT_TRUE(answerer.asked().front().forAllOffered);
  EXPECT_EQ(TreeOf(Target() / "tree"),
            (std::map<std::string, std::string>{
                {"a.txt", "old a"}, {"b.txt", "old b"}, {"c.txt", "new c"}}));
}

}  // namespace
