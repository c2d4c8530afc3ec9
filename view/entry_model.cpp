/*
 * Presents rows that live in the list helper's tables to Qt views. m_order links the two sides: it
 * holds a table row for each model row, and record reads, sorting and change notices go through
 * it. The helper reports changes as Begin and End pairs; the Begin call warns Qt before m_order
 * changes and the End call updates it, so the pairs must match and not interleave, because the
 * pending state sits in members. Sorting permutes m_order and moves the persistent indexes along,
 * which keeps selections on their records.
 */
#include "view/entry_model.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

const CEntryModel::Column CEntryModel::kColumns[kColumnCount] = {
    {"Name", 180, Qt::AlignLeft},       {"Size", 75, Qt::AlignRight},
    {"Type", 85, Qt::AlignLeft},        {"Modified", 100, Qt::AlignLeft},
    {"Permissions", 85, Qt::AlignLeft}, {"Links", 60, Qt::AlignLeft},
    {"Owner", 60, Qt::AlignLeft},       {"Group", 60, Qt::AlignRight},
};

namespace {

bool IsUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // n is the number of continuation bytes the lead byte asks for: C3 gives 1, E2 gives 2, F0
    // gives 3, and 80 to C1 give -1. F5 and above come out as 2 here and are turned down by the
    // separate test on the next line.
    int n = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
    // The length test keeps p[i] inside the string: a lone C3 at the end has one byte left and n
    // is 1, so it fails.
    if (n < 0 || c > 0xF4 || end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += n + 1;
  }
  return true;
}

const std::string kEmpty;

}  // namespace

CEntryModel::CEntryModel(CListHelper& helper, QObject* parent)
    : QAbstractTableModel(parent), m_helper(helper) {}

CEntryModel::~CEntryModel() = default;

void CEntryModel::SetIconLookup(IconLookup lookup) {
  m_iconLookup = std::move(lookup);
  // An empty model has no valid index to announce. Only column 0 has icons, so the other columns
  // need no repaint.
  if (!m_order.empty()) {
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
  }
}

void CEntryModel::DeleteAllItems() {
  beginResetModel();
  // With no shown table, Shows is false for both kinds of table, so appends, removals and edits
  // are ignored until EndReset names one again.
  m_shown.reset();
  m_order.clear();
  endResetModel();
}

int CEntryModel::ModelRow(int tableRow) const {
  auto it = std::find(m_order.begin(), m_order.end(), tableRow);
  return it == m_order.end() ? -1 : static_cast<int>(it - m_order.begin());
}

const FTP_ENTRY& CEntryModel::Record(int row) const {
  return m_helper.Row(*m_shown, m_order[row]);
}

int CEntryModel::RowImage(int row) const {
  return m_helper.RowImage(*m_shown, m_order[row]);
}

// The bytes 63 61 66 E9 end in a lead byte with nothing after it, so they are not UTF-8 and are
// read as Latin-1, one character per byte.
QString CEntryModel::DisplayText(const std::string& bytes) {
  const auto size = static_cast<qsizetype>(bytes.size());
  return IsUtf8(bytes) ? QString::fromUtf8(bytes.data(), size)
                       : QString::fromLatin1(bytes.data(), size);
}

const std::string& CEntryModel::ColumnText(const FTP_ENTRY& e, int column) {
  switch (column) {
    case 0:
      return e.szName;
    case 1:
      return e.szSize;
    case 2:
      return e.szTypeName;
    case 3:
      return e.szDate;
    case 4:
      return e.szPerms;
    case 5:
      return e.szLinks;
    case 6:
      return e.szOwner;
    case 7:
      return e.szGroup;
    default:
      return kEmpty;
  }
}

int CEntryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

int CEntryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant CEntryModel::data(const QModelIndex& index, int role) const {
  // Rejects indexes that are out of range, have a parent or belong to another model, so row and
  // column need no further checks below.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const int row = index.row(), column = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return DisplayText(ColumnText(Record(row), column));
    case Qt::DecorationRole: {
      if (column != 0 || !m_iconLookup) return {};
      int image = RowImage(row);
      if (image < 0) return {};
      return m_iconLookup(image);
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(kColumns[column].alignment | Qt::AlignVCenter);
    // Display text cannot be turned back into the bytes: a Latin-1 E9 would return from UTF-8 as
    // C3 A9.
    case NameBytesRole: {
      const std::string& name = Record(row).szName;
      return QByteArray(name.data(), static_cast<qsizetype>(name.size()));
    }
    default:
      return {};
  }
}

QVariant CEntryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[section].header);
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(kColumns[section].alignment | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags CEntryModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  if (index.column() == 0) f |= Qt::ItemIsEditable;
  return f;
}

bool CEntryModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid) ||
      index.column() != 0)
    return false;
  Q_EMIT LabelEdited(index.row(), value.toString());
  // False because the model itself has not changed. The row sent with the signal is a model row,
  // not a table row.
  return false;
}

void CEntryModel::Sort(int column, const CompareContext& ctx, Qt::SortOrder order) {
  if (!m_shown || column < 0 || column >= kColumnCount) return;
  if (column == 3 && !ctx.bConnected) return;  // every date of the profile folder is equal
  Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The indexes and the old order are taken after the announcement, when views have stored what
  // they want kept, and before OrderRows moves anything.
  const QModelIndexList before = persistentIndexList();
  const std::vector<int> oldOrder = m_order;
  OrderRows(column, ctx, order);

  // The inverse of m_order, from table row to new model row: an order of {2, 0, 1} gives {1, 2,
  // 0}. An index is carried from its old row to its table row and from there to its new row.
  std::vector<int> newRow(m_order.size(), -1);
  for (std::size_t r = 0; r < m_order.size(); ++r) newRow[m_order[r]] = static_cast<int>(r);
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& i : before) after.append(index(newRow[oldOrder[i.row()]], i.column()));
  changePersistentIndexList(before, after);
  Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CEntryModel::KeepSorted(int column, Qt::SortOrder order,
                             std::function<CompareContext()> context) {
  m_nKeptColumn = column;
  m_keptOrder = order;
  m_keptContext = std::move(context);
}

void CEntryModel::OrderRows(int column, const CompareContext& ctx, Qt::SortOrder order) {
  if (!m_shown || column < 0 || column >= kColumnCount) return;
  if (column == 3 && !ctx.bConnected) return;
  const std::vector<FTP_ENTRY>& entries = m_helper.Entries(*m_shown);
  if (column == 1 || column == 3) {
    // Numeric keys, computed once per row.
    std::vector<std::int64_t> key(entries.size());
    // Keys are stored by table row, so they stay valid while the sort moves the entries of
    // m_order.
    for (int t : m_order) {
      key[t] = column == 1 ? SizeValue(entries[t].szSize)
                           : DateSortKey(ParseListDate(entries[t].szDate, ctx.now));
    }
    // Two requests to reverse cancel out: dates set to descending and a descending order give
    // ascending. For sizes the first part is false and order alone decides.
    const bool descending = (column == 3 && !ctx.bDateAscending) != (order == Qt::DescendingOrder);
    std::stable_sort(m_order.begin(), m_order.end(),
                     [&](int a, int b) { return descending ? key[a] > key[b] : key[a] < key[b]; });
  } else {
    // The folded texts of all rows in one buffer: the comparisons are then plain byte
    // comparisons (CompareNoCase's order), without folding or allocating per comparison.
    std::string folded;
    // Start and length instead of views, because folded may reallocate while it grows. Texts of 2
    // and 1 bytes get {0, 2} and {2, 1}.
    std::vector<std::pair<std::size_t, std::size_t>> span(entries.size());
    for (int t : m_order) {
      const std::string& text = ColumnText(entries[t], column);
      span[t] = {folded.size(), text.size()};
      for (char c : text) folded += static_cast<char>(FoldCase(static_cast<unsigned char>(c)));
    }
    const std::string_view all(folded);
    auto text = [&](int t) { return all.substr(span[t].first, span[t].second); };
    const bool descending = order == Qt::DescendingOrder;
    std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) {
      return descending ? text(b) < text(a) : text(a) < text(b);
    });
  }
}

void CEntryModel::BeginReset(ListTable) {
  beginResetModel();
}

void CEntryModel::EndReset(ListTable table) {
  // Must precede OrderRows, which returns at once when no table is shown.
  m_shown = table;
  const int n = m_helper.RowCount(table);
  m_order.resize(n);
  for (int i = 0; i < n; ++i) m_order[i] = i;
  // Sorted before endResetModel, so views never see the fill in table order.
  if (m_keptContext) OrderRows(m_nKeptColumn, m_keptContext(), m_keptOrder);
  endResetModel();
}

void CEntryModel::BeginAppend(ListTable table, int) {
  m_bAppending = Shows(table);
  if (m_bAppending) beginInsertRows(QModelIndex(), rowCount(), rowCount());
}

void CEntryModel::EndAppend(ListTable table) {
  if (!m_bAppending) return;
  m_bAppending = false;
  // The helper has added the record by now, so its last row is the new one. It goes to the end of
  // the model even when a kept order is set.
  m_order.push_back(m_helper.RowCount(table) - 1);
  endInsertRows();
}

void CEntryModel::BeginRemove(ListTable table, int row) {
  // The model row is looked up while m_order still contains the table row; -1 makes EndRemove do
  // nothing.
  m_nRemovingRow = Shows(table) ? ModelRow(row) : -1;
  m_nRemovingTableRow = row;
  if (m_nRemovingRow >= 0) beginRemoveRows(QModelIndex(), m_nRemovingRow, m_nRemovingRow);
}

void CEntryModel::EndRemove(ListTable) {
  if (m_nRemovingRow < 0) return;
  m_order.erase(m_order.begin() + m_nRemovingRow);
  // Table rows above the removed one have moved down. Removing table row 0 from {2, 0, 1} leaves
  // {2, 1}, which becomes {1, 0}.
  for (int& t : m_order) {
    if (t > m_nRemovingTableRow) --t;
  }
  m_nRemovingRow = -1;
  endRemoveRows();
}

void CEntryModel::RowChanged(ListTable table, int row) {
  if (!Shows(table)) return;
  int r = ModelRow(row);
  // Announces the new texts without sorting again, so the row stays where it is.
  if (r >= 0) Q_EMIT dataChanged(index(r, 0), index(r, kColumnCount - 1));
}
