// CEntryModel: the one list model of the browser, over the list helper's profile or remote
// table. Texts come from the records on demand (nothing is copied into the model); each row's
// icon is the image its record was given by the fill. A fill resets the model once; appends,
// removals and edits of single rows are announced as such.
//
// The model shows the table that was filled last, or nothing after DeleteAllItems, the way a
// list control holds the items of its last fill. Sorting permutes the rows without touching the
// tables; TableRow maps a row of the model to its record.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "listing/list_helper.h"
#include "view/list_rules.h"

class CEntryModel : public QAbstractTableModel, public IListObserver {
  Q_OBJECT
 public:
  static constexpr int kColumnCount = 8;
  // The raw bytes of the Name field, for code that must not go through display text.
  static constexpr int NameBytesRole = Qt::UserRole + 1;

  struct Column {
    const char* header;
    int width;  // pixels
    Qt::Alignment alignment;
  };
  static const Column kColumns[kColumnCount];

  explicit CEntryModel(CListHelper& helper, QObject* parent = nullptr);
  ~CEntryModel() override;

  // image index -> icon; both sizes come from the same icon.
  using IconLookup = std::function<QIcon(int image)>;
  void SetIconLookup(IconLookup lookup);

  std::optional<ListTable> ShownTable() const { return m_shown; }
  // Empties the list until the next fill.
  void DeleteAllItems();

  int TableRow(int row) const { return m_order[row]; }
  // The model row showing a record of the shown table, or -1.
  int ModelRow(int tableRow) const;
  const FTP_ENTRY& Record(int row) const;
  int RowImage(int row) const;

  // Orders the rows by CompareItems on one column (stable, on values computed once per row).
  // Descending reverses the column's order (for Modified, the one ctx.bDateAscending gives);
  // equal rows keep their order either way.
  void Sort(int column, const CompareContext& ctx, Qt::SortOrder order = Qt::AscendingOrder);
  // From now on every fill is put in this order before it is shown; context is asked at each
  // fill (the clock, the connection state).
  void KeepSorted(int column, Qt::SortOrder order, std::function<CompareContext()> context);

  // The display text of a record field: UTF-8 when the bytes are UTF-8, else Latin-1.
  static QString DisplayText(const std::string& bytes);
  // The record field shown in a column ("" for other columns).
  static const std::string& ColumnText(const FTP_ENTRY& e, int column);

  // QAbstractItemModel
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // A label edit does not change the record: it is reported by LabelEdited, and the handler
  // renames the remote file and updates the record when the server agrees.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // IListObserver
  void BeginReset(ListTable table) override;
  void EndReset(ListTable table) override;
  void BeginAppend(ListTable table, int row) override;
  void EndAppend(ListTable table) override;
  void BeginRemove(ListTable table, int row) override;
  void EndRemove(ListTable table) override;
  void RowChanged(ListTable table, int row) override;

 Q_SIGNALS:
  void LabelEdited(int row, const QString& text);

 private:
  bool Shows(ListTable table) const { return m_shown && *m_shown == table; }
  // Permutes m_order only; the callers announce the change.
  void OrderRows(int column, const CompareContext& ctx, Qt::SortOrder order);

  CListHelper& m_helper;
  std::optional<ListTable> m_shown;
  std::vector<int> m_order;  // model row -> table row
  IconLookup m_iconLookup;
  int m_nKeptColumn = -1;
  Qt::SortOrder m_keptOrder = Qt::AscendingOrder;
  std::function<CompareContext()> m_keptContext;
  // Pending single-row changes between Begin and End.
  bool m_bAppending = false;
  int m_nRemovingRow = -1;
  int m_nRemovingTableRow = -1;
};
