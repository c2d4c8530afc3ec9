// The list model over the helper's tables, checked by Qt's model tester: texts on demand,
// icons, headers, one reset per fill, single-row appends and removals, and sorting that keeps
// the selection and agrees with CompareItems.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>

#include "view/entry_model.h"

namespace {

// Builds directory records, pushes them into a list helper and reads them back through the Qt
// model that observes it. Each test gets a new helper and model pair, fills a table through the
// helper, then checks what the model returns by index, role or signal. A model tester stays
// attached throughout and aborts the run if a change breaks Qt's model contract, so even tests
// without such checks cover it. Row numbers passed to the helper are table rows, while those
// passed to the model are shown rows, and the two part once a sort has run.
FTP_ENTRY Entry(const std::string& name, const std::string& size, const std::string& date,
                const std::string& links = "1") {
  FTP_ENTRY e;
  e.szName = name;
  // An empty size makes the record a folder here, and the type name and permissions follow the
  // same test.
  e.szType = size.empty() ? "Folder" : ".txt";
  e.szTypeName = size.empty() ? "Folder" : "Text";
  e.szSize = size;
  e.szDate = date;
  e.szPerms = size.empty() ? "drwxr-xr-x" : "-rw-r--r--";
  e.szLinks = links;
  e.szOwner = "ftp";
  e.szGroup = "ftp";
  return e;
}

// Member order matters: the model is built over the helper, and reverse destruction drops the
// tester first, then the model, then the helper.
class EntryModelTest : public ::testing::Test {
 protected:
  EntryModelTest() : model_(helper_) {
    helper_.SetObserver(&model_);
    tester_ = std::make_unique<QAbstractItemModelTester>(
        &model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  // Runs before any member is destroyed, so the helper never holds a pointer to a dead model.
  ~EntryModelTest() override { helper_.SetObserver(nullptr); }

  // The values make text and numeric order differ: sizes 10, 9 and 2048, links 9, 1, 10 and 2. The
  // last list gives the image of each row, 1 for pub alone.
  void FillRemote() {
    helper_.SetRows(
        ListTable::Remote,
        {Entry("b.txt", "10", "Jan  2 09:00", "9"), Entry("pub", "", "Dec  5 10:00"),
         Entry("A.txt", "9", "Feb 10 12:00", "10"), Entry("c.txt", "2048", "Jan 18  2023", "2")},
        {0, 1, 0, 0});
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int r = 0; r < model_.rowCount(); ++r) names.push_back(model_.Record(r).szName);
    return names;
  }

  CListHelper helper_;
  CEntryModel model_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(EntryModelTest, ShowsTheTextsOfTheRecordsInTheirColumns) {
  FillRemote();
  ASSERT_EQ(model_.ShownTable(), ListTable::Remote);
  ASSERT_EQ(model_.rowCount(), 4);
  ASSERT_EQ(model_.columnCount(), 8);
  const char* headers[] = {"Name",        "Size",  "Type",  "Modified",
                           "Permissions", "Links", "Owner", "Group"};
  for (int c = 0; c < 8; ++c)
    EXPECT_EQ(model_.headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(headers[c]));
  QStringList row;
  for (int c = 0; c < 8; ++c) row << model_.index(1, c).data().toString();
  EXPECT_EQ(row,
            (QStringList{"pub", "", "Folder", "Dec  5 10:00", "drwxr-xr-x", "1", "ftp", "ftp"}));
  // The mask drops the vertical bits, so only the horizontal part is compared.
  auto align = [&](int c) {
    return model_.index(0, c).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
           Qt::AlignHorizontal_Mask;
  };
  EXPECT_EQ(align(0), Qt::AlignLeft);
  EXPECT_EQ(align(1), Qt::AlignRight);
  EXPECT_EQ(align(7), Qt::AlignRight);
  EXPECT_EQ(align(5), Qt::AlignLeft);
}

TEST_F(EntryModelTest, NamesThatAreNotUtf8AreShownAsLatin1AndKeptAsBytes) {
  // The lone byte E9 followed by a dot is not valid UTF-8, so it is read as Latin-1; the second
  // name is valid UTF-8 and must not be decoded that way.
  helper_.SetRows(ListTable::Remote,
                  {Entry("caf\xe9.txt", "1", ""), Entry("\xc3\xa9t\xc3\xa9", "1", "")});
  EXPECT_EQ(model_.index(0, 0).data().toString(), QString::fromUtf8("caf\xc3\xa9.txt"));
  EXPECT_EQ(model_.index(1, 0).data().toString(), QString::fromUtf8("\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(model_.index(0, 0).data(CEntryModel::NameBytesRole).toByteArray(),
            QByteArray("caf\xe9.txt"));
}

TEST_F(EntryModelTest, IconsComeFromTheRowImages) {
  // Image 1 gives red and any other blue, so one pixel tells which image number reached the
  // lookup.
  model_.SetIconLookup([](int image) {
    QPixmap p(16, 16);
    p.fill(image == 1 ? Qt::red : Qt::blue);
    return QIcon(p);
  });
  FillRemote();
  auto color = [&](int r) {
    return model_.index(r, 0)
        .data(Qt::DecorationRole)
        .value<QIcon>()
        .pixmap(16)
        .toImage()
        .pixel(1, 1);
  };
  EXPECT_EQ(QColor(color(1)), QColor(Qt::red));
  EXPECT_EQ(QColor(color(0)), QColor(Qt::blue));
  EXPECT_FALSE(model_.index(0, 1).data(Qt::DecorationRole).isValid());
}

TEST_F(EntryModelTest, AFillIsOneResetAndSingleRowsAreInsertedOrRemoved) {
  // The spies must exist before the fill, or its reset would go uncounted.
  QSignalSpy resets(&model_, &QAbstractItemModel::modelReset);
  QSignalSpy inserts(&model_, &QAbstractItemModel::rowsInserted);
  QSignalSpy removes(&model_, &QAbstractItemModel::rowsRemoved);
  FillRemote();
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(inserts.count(), 0);

  // The result is the index of the new row: four rows hold 0 to 3, so it is 4.
  EXPECT_EQ(helper_.AppendRow(ListTable::Remote, Entry("new", "", ""), 1), 4);
  EXPECT_EQ(inserts.count(), 1);
  EXPECT_EQ(model_.rowCount(), 5);
  helper_.RemoveRow(ListTable::Remote, 1);
  EXPECT_EQ(removes.count(), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.txt", "A.txt", "c.txt", "new"}));

  // Rows of the table that is not shown do not reach the list.
  helper_.AppendRow(ListTable::Profiles, Entry("Home", "", ""), 0);
  EXPECT_EQ(model_.rowCount(), 4);

  // Emptying the model also forgets which table it shows, which is why the later append to Remote
  // has no effect on it.
  model_.DeleteAllItems();
  EXPECT_EQ(model_.rowCount(), 0);
  EXPECT_FALSE(model_.ShownTable().has_value());
  helper_.AppendRow(ListTable::Remote, Entry("late", "", ""), 0);
  EXPECT_EQ(model_.rowCount(), 0) << "an emptied list stays empty until the next fill";
  helper_.SetRows(ListTable::Profiles, {Entry("Home", "", "")});
  EXPECT_EQ(model_.ShownTable(), ListTable::Profiles);
  EXPECT_EQ(model_.rowCount(), 1);
}

TEST_F(EntryModelTest, LabelEditsAreReportedAndLeaveTheRecord) {
  FillRemote();
  QSignalSpy edits(&model_, &CEntryModel::LabelEdited);
  // False tells Qt that nothing was stored; the new text leaves only through the signal, with the
  // row.
  EXPECT_FALSE(model_.setData(model_.index(2, 0), QStringLiteral("renamed.txt")));
  ASSERT_EQ(edits.count(), 1);
  EXPECT_EQ(edits[0][0].toInt(), 2);
  EXPECT_EQ(edits[0][1].toString(), QStringLiteral("renamed.txt"));
  EXPECT_EQ(model_.Record(2).szName, "A.txt");
  EXPECT_TRUE(model_.flags(model_.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model_.flags(model_.index(0, 1)) & Qt::ItemIsEditable);
}

TEST_F(EntryModelTest, SortingAgreesWithCompareItemsForEveryColumnAndKeepsTheSelection) {
  FillRemote();
  QItemSelectionModel selection(&model_);
  for (int asc = 0; asc <= 1; ++asc) {
    const CompareContext ctx{1, asc, ListClock{2026, 3}};
    for (int column = 0; column < 8; ++column) {
      // ModelRow turns table row 2 into its present shown row and TableRow turns it back, so the
      // same record is followed through each sort, starting from the order the previous one left.
      const int tableRow = model_.TableRow(model_.ModelRow(2));
      selection.select(model_.index(model_.ModelRow(2), 0),
                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      model_.Sort(column, ctx);
      for (int r = 0; r + 1 < model_.rowCount(); ++r) {
        // Neighbours may compare equal, so ties pass in either direction.
        EXPECT_LE(CompareItems(model_.Record(r), model_.Record(r + 1), column, ctx), 0)
            << "column " << column << " rows " << r;
      }
      const QModelIndexList selected = selection.selectedRows();
      ASSERT_EQ(selected.size(), 1);
      EXPECT_EQ(model_.TableRow(selected[0].row()), tableRow) << "column " << column;
    }
  }
  model_.Sort(5, CompareContext{1, 1, ListClock{2026, 3}});
  EXPECT_EQ(Names(), (std::vector<std::string>{"pub", "A.txt", "c.txt", "b.txt"}))
      << "links compare as text: 1 < 10 < 2 < 9";
  // Sizes compare as numbers, 9 < 10 < 2048, where text would put 9 last; pub, without a size,
  // comes first.
  model_.Sort(1, CompareContext{1, 1, ListClock{2026, 3}});
  EXPECT_EQ(Names(), (std::vector<std::string>{"pub", "A.txt", "b.txt", "c.txt"}));
  // The entry dated 2023 is oldest. Dates with a time carry no year: against the clock of 2026 and
  // 3, Dec 5 counts as the year before, so pub precedes Jan 2 and Feb 10.
  model_.Sort(3, CompareContext{1, 1, ListClock{2026, 3}});
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.txt", "pub", "b.txt", "A.txt"}));
}

}  // namespace
