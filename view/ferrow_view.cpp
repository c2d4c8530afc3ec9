/*
 * Builds a browser widget in which one list model and one selection are shown by two item views
 * stacked on each other, under a tool bar made from a table of commands. A button press goes
 * through RunCommand, which handles view and sort commands here and passes the rest to registered
 * handlers. View type, sort column and the two direction flags are the shared state: layout code
 * reads the first, and sorting funnels through ApplySort, which also tells the model how to order
 * later fills. The constructor builds the widgets, and OnCreate must follow to load the settings
 * and set the first view, button states and content.
 */
#include "view/ferrow_view.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/command_table.h"
#include "app/settings.h"
#include "ftp/ftp_session.h"
#include "ftp/listing_service.h"
#include "listing/listing_cache.h"
#include "platform/files.h"
#include "profiles/profile_folder.h"
#include "view/first_run_hint.h"
#include "view/view_commands.h"

// Q_INIT_RESOURCE declares an external function, so it must be expanded in a function outside
// every namespace; moved into the anonymous namespace below, it would no longer link.
static void InitViewResources() {
  Q_INIT_RESOURCE(resources);
}

namespace {

// Tip of the directory box (string 61209).
const char* const kDirectoryBoxTip = "Remote Directory";

constexpr int kDirBoxWidth = 300;
constexpr int kDirBoxDropHeight = 250;

// Large icons are type 0, so "not a view command" has to be -1, and callers test for >= 0 rather
// than for a non-zero result.
int ViewTypeOfCommand(int id) {
  switch (id) {
    case ID_VIEW_LARGE:
      return VIEW_ICON;
    case ID_VIEW_SMALL:
      return VIEW_SMALLICON;
    case ID_VIEW_LIST:
      return VIEW_LIST;
    case ID_VIEW_DETAILS:
      return VIEW_REPORT;
    default:
      return -1;
  }
}

// The inverse of ViewTypeOfCommand for the four view types; any other value, including the initial
// -1, maps to the large icons command.
int CommandOfViewType(int type) {
  switch (type) {
    case VIEW_REPORT:
      return ID_VIEW_DETAILS;
    case VIEW_SMALLICON:
      return ID_VIEW_SMALL;
    case VIEW_LIST:
      return ID_VIEW_LIST;
    default:
      return ID_VIEW_LARGE;
  }
}

// The three list-control styles of the QListView.
void ApplyListStyle(QListView* v, int type) {
  const bool icons = type == VIEW_ICON;
  v->setViewMode(icons ? QListView::IconMode : QListView::ListMode);
  // setViewMode changes these; the list always auto-arranges and keeps its items in a grid.
  v->setMovement(QListView::Static);
  v->setResizeMode(QListView::Adjust);
  // List style fills a column downwards before starting the next one, while both icon styles fill
  // a row first; wrapping makes either flow start anew at the edge of the view.
  v->setFlow(type == VIEW_LIST ? QListView::TopToBottom : QListView::LeftToRight);
  v->setWrapping(true);
  v->setWordWrap(icons);
  v->setTextElideMode(icons ? Qt::ElideMiddle : Qt::ElideRight);
  v->setIconSize(icons ? QSize(32, 32) : QSize(16, 16));
  v->setUniformItemSizes(true);
  v->setLayoutMode(QListView::Batched);
  v->setBatchSize(1000);
}

// Every item of the icon and list styles has the size of its grid cell, so that the views can
// lay out uniform items without asking the first item what all items need.
class GridItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Only stores the values and sends no size change signal, so the caller has to lay the list out
  // again, as UpdateListGrid does.
  void SetItemSize(QSize size, bool iconLabels) {
    m_size = size;
    m_bIconLabels = iconLabels;
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // A default QSize is invalid (-1 by -1), so until SetItemSize has been called the normal size
    // calculation applies.
    return m_size.isValid() ? m_size : QStyledItemDelegate::sizeHint(option, index);
  }

  // Labels under large icons: centred, at most two lines, the second one elided.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (!m_bIconLabels) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    opt.displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
    // The width leaves 8 pixels for margins: an item 92 pixels wide gives its text 84. The changed
    // option then goes straight to the style, because the base class paint would fill in the
    // original text again.
    opt.text = TwoLines(opt.text, opt.font, opt.rect.width() - 8);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  }

 private:
  // Lets the text layout find where the first line ends and elides only what is left. If "annual
  // report " fits in the width and "2023.pdf" follows, cut is 14, the trailing blank is trimmed,
  // and a line separator joins the two parts. Text that fits on one line comes back unchanged.
  static QString TwoLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) return text;
    first.setLineWidth(width);
    const int cut = first.textStart() + first.textLength();
    layout.endLayout();
    if (cut >= text.size()) return text;
    const QString rest = QFontMetrics(font).elidedText(text.mid(cut), Qt::ElideRight, width);
    return text.left(cut).trimmed() + QChar::LineSeparator + rest;
  }

  QSize m_size;
  bool m_bIconLabels = false;
};

}  // namespace

// The commands object is made last because it receives this view, whose tool bar and list must
// exist by then. Until that point m_pCommands is null, which RunCommand checks for.
CFerrowView::CFerrowView(CFtpSession& session, CListHelper& helper, QWidget* parent)
    : QWidget(parent), m_session(session), m_helper(helper), m_clock(&LocalClockNow) {
  InitViewResources();
  setObjectName(QStringLiteral("CFerrowView"));
  BuildToolBar();
  BuildList();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_pToolBar);
  layout->addWidget(m_pStack, 1);
  m_pCommands = std::make_unique<CViewCommands>(*this, session, helper);
}

CFerrowView::~CFerrowView() {
  m_pCommands.reset();  // its handlers read the list, which goes below
  // The helper is held by reference and not owned here, so both pointers BuildList gave it are
  // taken back before the model and m_types go away.
  m_helper.SetObserver(nullptr);
  m_helper.SetTypeIcons(nullptr);
  // The views still ask the model for icons while they are torn down; the image list is a
  // member and goes before the children would.
  delete m_pStack;
  // The model is a child object and is deleted by the QWidget base class, after the members are
  // gone; its lookup captures this view and reads m_types, so it is emptied first.
  m_pModel->SetIconLookup({});
}

void CFerrowView::BuildToolBar() {
  m_pToolBar = new QToolBar(this);
  m_pToolBar->setObjectName(QStringLiteral("ToolBar"));
  m_pToolBar->setMovable(false);
  m_pToolBar->setFloatable(false);
  m_pToolBar->setIconSize(QSize(18, 18));
  m_pToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);

  m_pDirBox = new QComboBox(m_pToolBar);
  m_pDirBox->setObjectName(QString::number(ID_DIRECTORY_BOX));
  m_pDirBox->setEditable(true);
  // Typed text never becomes an entry by itself; entries come from RememberDirectory, which
  // attaches the server's bytes to each.
  m_pDirBox->setInsertPolicy(QComboBox::NoInsert);
  m_pDirBox->setFixedWidth(kDirBoxWidth);
  // Turns a drop-down height in pixels into a number of rows: a font height of 16 gives 250 / 20 =
  // 12 rows. The inner max prevents a division by zero and the outer one keeps at least one row.
  m_pDirBox->setMaxVisibleItems(
      std::max(1, kDirBoxDropHeight / std::max(1, m_pDirBox->fontMetrics().height() + 4)));
  m_pDirBox->setToolTip(QString::fromLatin1(kDirectoryBoxTip));
  m_pToolBar->addWidget(m_pDirBox);
  m_pToolBar->addSeparator();
  // The activated signal comes from a user's choice and not from setCurrentIndex, so
  // RememberDirectory can select an entry without starting a directory change. The path is taken
  // from the item data, since the visible text is a converted form of it.
  connect(m_pDirBox, &QComboBox::activated, this, [this](int i) {
    const QByteArray bytes = m_pDirBox->itemData(i).toByteArray();
    Q_EMIT DirectorySelected(std::string(bytes.constData(), bytes.size()));
  });

  m_pViewGroup = new QActionGroup(this);
  m_pViewGroup->setExclusive(true);
  // Buttons and separators appear in the order of their table rows; rows meant for other places
  // are skipped.
  for (const COMMAND_ROW& b : CommandTable()) {
    if (b.place != MenuPlace::ToolBar) continue;
    if (b.id == kSeparatorRow) {
      m_pToolBar->addSeparator();
      continue;
    }
    QAction* a = AddButton(b.id, b.icon, b.text);
    if (const QKeySequence key = RowShortcut(b); !key.isEmpty()) a->setShortcut(key);
    if (const int type = ViewTypeOfCommand(b.id); type >= 0) {
      a->setCheckable(true);
      m_pViewGroup->addAction(a);
      // A button checked without a click (an assistive tool's Toggle) switches the view too;
      // after a click the trigger has already done it.
      const int id = b.id;
      connect(a, &QAction::toggled, this, [this, id, type](bool on) {
        if (!on) return;
        // A click emits toggled before triggered, so the check waits for the next turn of the
        // event loop. By then a normal click has already set m_nViewType and nothing runs twice.
        // The checked state is read again because another button of the group may have been chosen
        // meanwhile.
        QTimer::singleShot(0, this, [this, id, type] {
          if (m_nViewType != type && IsButtonChecked(id)) RunCommand(id);
        });
      });
    }
  }
}

QAction* CFerrowView::AddButton(int id, const char* icon, const char* tip) {
  const QString text = QString::fromLatin1(tip);
  auto* a =
      new QAction(QIcon(QStringLiteral(":/toolbar/%1.svg").arg(QLatin1String(icon))), text, this);
  a->setData(id);
  a->setObjectName(QString::number(id));
  a->setToolTip(text);
  m_pToolBar->addAction(a);
  // Action, and through it every enable and check query, finds buttons in this map; a second
  // button with the same id would replace the first one here.
  m_actions[id] = a;
  connect(a, &QAction::triggered, this, [this, id] { RunCommand(id); });
  return a;
}

// The model comes first, since the selection, both views and the hint refer to it. Connecting it
// to the helper as observer is what lets fills made through the helper reach the list.
void CFerrowView::BuildList() {
  m_pModel = new CEntryModel(m_helper, this);
  m_pModel->SetIconLookup([this](int image) { return m_types.Image(image); });
  m_helper.SetTypeIcons(&m_types);
  m_helper.SetObserver(m_pModel);
  m_pSelection = new QItemSelectionModel(m_pModel, this);

  m_pStack = new QStackedWidget(this);
  m_pStack->setObjectName(QString::number(ID_LIST));

  m_pListView = new QListView(m_pStack);
  m_pListView->setObjectName(QStringLiteral("ListView"));
  m_pListView->setModel(m_pModel);
  m_pListView->setItemDelegate(new GridItemDelegate(m_pListView));
  // setModel gives each view a selection model of its own, and setSelectionModel does not delete
  // the one it replaces. It is therefore remembered and deleted here, and again for the tree,
  // leaving both views on m_pSelection.
  QItemSelectionModel* own = m_pListView->selectionModel();
  m_pListView->setSelectionModel(m_pSelection);
  delete own;

  m_pTreeView = new QTreeView(m_pStack);
  m_pTreeView->setObjectName(QStringLiteral("TreeView"));
  m_pTreeView->setModel(m_pModel);
  own = m_pTreeView->selectionModel();
  m_pTreeView->setSelectionModel(m_pSelection);
  delete own;
  m_pTreeView->setRootIsDecorated(false);
  m_pTreeView->setItemsExpandable(false);
  m_pTreeView->setUniformRowHeights(true);
  m_pTreeView->setAllColumnsShowFocus(true);
  // With sorting enabled the tree would sort the model itself on a header click. Here clicks go to
  // OnColumnClick instead, which keeps the direction flags and the arrow in step.
  m_pTreeView->setSortingEnabled(false);
  m_pTreeView->setIconSize(QSize(16, 16));
  QHeaderView* header = m_pTreeView->header();
  header->setStretchLastSection(false);
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  for (int c = 0; c < CEntryModel::kColumnCount; ++c)
    m_pTreeView->setColumnWidth(c, CEntryModel::kColumns[c].width);
  connect(header, &QHeaderView::sectionClicked, this, &CFerrowView::OnColumnClick);

  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(m_pListView),
                               static_cast<QAbstractItemView*>(m_pTreeView)}) {
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  }
  m_pStack->addWidget(m_pListView);
  m_pStack->addWidget(m_pTreeView);
  m_pFirstRunHint = new CFirstRunHint(m_pStack, *m_pModel, [this](int id) { RunCommand(id); });
  // The cell width of the small icon and list styles depends on the names, so it is measured again
  // after each model reset.
  connect(m_pModel, &QAbstractItemModel::modelReset, this, &CFerrowView::UpdateListGrid);
  // Takes m_nViewType from -1 to a real type; this needs both pages in the stack and m_pSelection
  // in place.
  SetViewType(VIEW_ICON);
}

// The steps depend on each other: settings are loaded before the program folder is settled, and
// the cache folder is derived from that folder. The view type is set before its button is checked,
// so the delayed check in BuildToolBar finds them equal and does nothing.
void CFerrowView::OnCreate() {
  LoadProgramSettings();
  UseDefaultProgramDir();
  plat::MakeDirs(ListingCacheFolder(ProgramSettings().strProgramDir));
  // The view of the last run, else the Preferences' default.
  const PROGRAM_SETTINGS& settings = ProgramSettings();
  // A negative nLastViewStyle means that no earlier view was stored. The chosen value is
  // range-checked on the next line, so a number outside the known types ends as large icons.
  const int style = settings.nLastViewStyle >= 0 ? settings.nLastViewStyle : settings.nViewStyle;
  SetViewType(style >= VIEW_ICON && style <= VIEW_LIST ? style : VIEW_ICON);
  // Starts from the present widths, so that any entry the parser leaves untouched keeps its
  // built-in width.
  std::vector<int> widths(CEntryModel::kColumnCount);
  for (int c = 0; c < CEntryModel::kColumnCount; ++c) widths[c] = m_pTreeView->columnWidth(c);
  ParseColumnWidths(settings.strColumnWidths, widths);
  for (int c = 0; c < CEntryModel::kColumnCount; ++c) m_pTreeView->setColumnWidth(c, widths[c]);

  for (int id : {ID_DISCONNECT, ID_UP_ONE_LEVEL, ID_DELETE, ID_REFRESH, ID_DOWNLOAD, ID_UPLOAD,
                 ID_PROPERTIES})
    EnableButton(id, false);
  EnableButton(ID_ABORT, true);
  if (QAction* a = Action(CommandOfViewType(m_nViewType))) a->setChecked(true);

  // With a session already logged in, the list is not filled with profiles.
  if (!m_session.m_bConnected) {
    LoadProfileFolder();
    ShowListTotals();
  }
  // The keys of the list (Delete, Backspace, Esc) work from the start.
  CurrentListWidget()->setFocus();
}

// ---- Tool bar ------------------------------------------------------------------------------

QAction* CFerrowView::Action(int id) const {
  auto it = m_actions.find(id);
  return it == m_actions.end() ? nullptr : it->second;
}

void CFerrowView::EnableButton(int id, bool enable) {
  if (QAction* a = Action(id)) a->setEnabled(enable);
}

bool CFerrowView::IsButtonEnabled(int id) const {
  QAction* a = Action(id);
  return a && a->isEnabled();
}

bool CFerrowView::IsButtonChecked(int id) const {
  QAction* a = Action(id);
  return a && a->isChecked();
}

// Each situation changes only the buttons it names and leaves the others as they were. Closed
// disables Delete and Properties, for example, while Lost does not touch them, and Reloaded
// changes nothing but those two.
void CFerrowView::SetToolbarState(ToolbarState state) {
  auto set = [this](std::initializer_list<int> ids, bool enable) {
    for (int id : ids) EnableButton(id, enable);
  };
  switch (state) {
    case ToolbarState::Connected:
      set({ID_DISCONNECT, ID_ABORT, ID_UP_ONE_LEVEL, ID_DOWNLOAD, ID_UPLOAD, ID_REFRESH}, true);
      set({ID_CONNECT, ID_PROPERTIES, ID_DELETE}, false);
      break;
    case ToolbarState::Closed:
      set({ID_CONNECT}, true);
      set({ID_DISCONNECT, ID_ABORT, ID_UP_ONE_LEVEL, ID_DOWNLOAD, ID_UPLOAD, ID_REFRESH,
           ID_PROPERTIES, ID_DELETE},
          false);
      break;
    case ToolbarState::Lost:
      set({ID_CONNECT}, true);
      set({ID_DISCONNECT, ID_ABORT, ID_UP_ONE_LEVEL, ID_DOWNLOAD, ID_UPLOAD, ID_REFRESH}, false);
      break;
    case ToolbarState::Reloaded:
      set({ID_DELETE, ID_PROPERTIES}, false);
      break;
    case ToolbarState::SelectionChanged:
      set({ID_PROPERTIES, ID_DELETE}, true);
      break;
  }
}

// A later call for the same id replaces the handler; an empty function makes RunCommand report the
// command as unhandled.
void CFerrowView::SetCommandHandler(int id, std::function<void()> handler) {
  m_handlers[id] = std::move(handler);
}

// View and arrange commands are tested first, so a handler registered under one of their ids is
// never reached. A refused command still returns true: it has an owner, it just does not run now.
bool CFerrowView::RunCommand(int id) {
  if (ViewTypeOfCommand(id) >= 0) {
    OnViewCommand(id);
    return true;
  }
  // Relies on the arrange ids being consecutive, from Name up to Auto Arrange; an id placed
  // between them would be caught here too.
  if (id >= ID_ARRANGE_NAME && id <= ID_AUTO_ARRANGE) {
    OnArrangeCommand(id);
    return true;
  }
  auto it = m_handlers.find(id);
  if (it == m_handlers.end() || !it->second) return false;
  // A command that arrives while another one pumps events is refused (see CViewCommands).
  if (m_pCommands && m_pCommands->RefuseCommand(id)) return true;
  it->second();
  return true;
}

void CFerrowView::OnUpdateSelectionCommand(QAction* menuItem) {
  m_session.ClearAbort();
  if (menuItem) menuItem->setEnabled(SelectedCount() > 0);
}

// Sorts even when the view type stays the same. As the sort column starts at 0, the first view
// command puts a list that was never sorted in order by name.
void CFerrowView::OnViewCommand(int id) {
  const int type = ViewTypeOfCommand(id);
  if (type != m_nViewType) SetViewType(type);
  ApplySort();
}

// The command order differs from the column order: Type is column 2 and Size is column 1.
void CFerrowView::OnArrangeCommand(int id) {
  int column;
  switch (id) {
    case ID_ARRANGE_NAME:
      column = 0;
      break;
    case ID_ARRANGE_TYPE:
      column = 2;
      break;
    case ID_ARRANGE_SIZE:
      column = 1;
      break;
    case ID_ARRANGE_DATE:
      column = 3;
      break;
    default:
      return;  // Auto Arrange: the list always arranges itself
  }
  SortList(column);
}

// ---- List ----------------------------------------------------------------------------------

QWidget* CFerrowView::CurrentListWidget() const {
  return m_pStack->currentWidget();
}

void CFerrowView::SetViewType(int type) {
  // The list that takes the place of the one with the keyboard gets it.
  const bool hadFocus = CurrentListWidget() && CurrentListWidget()->hasFocus();
  // Must be set before UpdateListGrid runs, which reads it to choose the cell size.
  m_nViewType = type;
  if (type == VIEW_REPORT) {
    m_pStack->setCurrentWidget(m_pTreeView);
  } else {
    ApplyListStyle(m_pListView, type);
    UpdateListGrid();
    m_pStack->setCurrentWidget(m_pListView);
  }
  // Keep the current item in sight across the change.
  const QModelIndex current = m_pSelection->currentIndex();
  // Both pages of the stack are item views, which is what makes this cast valid; another kind of
  // page would break it.
  if (current.isValid()) static_cast<QAbstractItemView*>(CurrentListWidget())->scrollTo(current);
  if (hadFocus) CurrentListWidget()->setFocus();
}

// Large icons get a fixed cell: with a font height of 16 it is 92 by 32 + 32 + 10 = 74. The
// details view has no grid, so nothing is done for it or before the first view type is set.
void CFerrowView::UpdateListGrid() {
  if (m_nViewType == VIEW_REPORT || m_nViewType < 0) return;
  const QFontMetrics fm = m_pListView->fontMetrics();
  QSize grid;
  if (m_nViewType == VIEW_ICON) {
    // Room for the icon and two lines of text under it.
    grid = QSize(92, 32 + 2 * fm.height() + 10);
  } else {
    // Small icons and list: one column width for all items, from the longest names (measured
    // for a few candidates only, so a large listing costs one pass over the name lengths).
    const int rows = m_pModel->rowCount();
    // Holds pairs of name length in bytes and row. When the 65th pair arrives, only the 16 longest
    // are kept, so the vector stays small however long the listing is. Several are kept because
    // the longest name in bytes need not be the widest on screen.
    std::vector<std::pair<std::size_t, int>> longest;
    auto byLength = [](const auto& a, const auto& b) { return a.first > b.first; };
    for (int r = 0; r < rows; ++r) {
      longest.emplace_back(m_pModel->Record(r).szName.size(), r);
      if (longest.size() > 64) {
        std::nth_element(longest.begin(), longest.begin() + 16, longest.end(), byLength);
        longest.resize(16);
      }
    }
    // The width of eight capital Ms is the lower bound, so an empty list or very short names still
    // get a usable column.
    int text = fm.horizontalAdvance(QStringLiteral("MMMMMMMM"));
    for (const auto& candidate : longest) {
      const std::string& name = m_pModel->Record(candidate.second).szName;
      text = std::max(text, fm.horizontalAdvance(CEntryModel::DisplayText(name)));
    }
    // Icon, gap, text and right margin. A widest text of 100 pixels and a font height of 16 give
    // 16 + 8 + 100 + 16 = 140 by 22. Text counts for at most 320 pixels, so one very long name
    // cannot stretch all columns.
    grid = QSize(16 + 8 + std::min(text, 320) + 16, std::max(20, fm.height() + 6));
  }
  const bool icons = m_nViewType == VIEW_ICON;
  // Large icons keep a margin around each item; the other styles sit on their grid.
  m_pListView->setGridSize(icons ? QSize() : grid);
  m_pListView->setSpacing(icons ? 6 : 0);
  // The cast holds because BuildList installs this delegate. Outside large icons the item is
  // slightly smaller than its cell: a cell of 140 by 22 holds an item of 136 by 20.
  static_cast<GridItemDelegate*>(m_pListView->itemDelegate())
      ->SetItemSize(icons ? grid : grid - QSize(4, 2), icons);
  m_pListView->doItemsLayout();
}

// Selection ranges come in no fixed order and may name a row more than once. Marking rows in an
// array first gives each row once and in ascending order: ranges 5-6 and 2-3 become 2, 3, 5, 6.
// Rows outside the model are ignored.
std::vector<int> CFerrowView::SelectedRows() const {
  std::vector<char> marked(m_pModel->rowCount(), 0);
  for (const QItemSelectionRange& range : m_pSelection->selection()) {
    for (int r = range.top(); r <= range.bottom(); ++r) {
      if (r >= 0 && r < static_cast<int>(marked.size())) marked[r] = 1;
    }
  }
  std::vector<int> rows;
  for (int r = 0; r < static_cast<int>(marked.size()); ++r) {
    if (marked[r]) rows.push_back(r);
  }
  return rows;
}

int CFerrowView::SelectedCount() const {
  return m_pSelection->hasSelection() ? static_cast<int>(SelectedRows().size()) : 0;
}

void CFerrowView::DeleteAllItems() {
  m_pModel->DeleteAllItems();
}

int CFerrowView::LoadProfileFolder() {
  // The leading :: is needed because the member of the same name hides the free function; the
  // other calls written this way have the same reason.
  return ::LoadProfileFolder(m_helper);
}

int CFerrowView::PopulateRemote() {
  return ShowRemoteListing().entries;
}

ListingResult CFerrowView::ShowRemoteListing() {
  return ListOrGoBack(m_session, m_helper, m_session.m_strPrevDir, ListingFill::WithTypes);
}

// With a selection present both texts stay as they are. A size text that is not a number adds 0 to
// the sum.
void CFerrowView::ShowListTotals() {
  if (SelectedCount() > 0) return;
  const int n = m_pModel->rowCount();
  double bytes = 0;
  for (int r = 0; r < n; ++r) bytes += static_cast<double>(SizeValue(m_pModel->Record(r).szSize));
  m_strStatusCount = ObjectCountText(n);
  m_strStatusSize = ::FormatSizeText(bytes);
}

// Built anew on each call, so the connection state, the date direction and the current month are
// those of the moment of sorting.
CompareContext CFerrowView::SortContext() const {
  CompareContext ctx;
  ctx.bConnected = m_session.m_bConnected;
  ctx.bDateAscending = m_bDateAscending;
  ctx.now = m_clock();
  return ctx;
}

int CFerrowView::CompareItems(const FTP_ENTRY& a, const FTP_ENTRY& b, int column) const {
  return ::CompareItems(a, b, column, SortContext());
}

// Unlike a header click, calling this again for the same column does not reverse the order, and
// Modified uses the date direction without turning it.
void CFerrowView::SortList(int column) {
  m_nSortColumn = column;
  m_bSortAscending = column == 3 ? m_bDateAscending : 1;
  ApplySort();
}

void CFerrowView::OnColumnClick(int column) {
  // m_nSortColumn is 0 before anything was sorted, so without the m_bSorted test the first click
  // on Name would count as a second one and sort descending.
  const bool reverse = m_bSorted && column == m_nSortColumn;
  // Every click but one on Name turns the date direction: a first click on Modified sorts
  // newest first, and each click on it after that reverses the order.
  if (column != 0) m_bDateAscending = m_bDateAscending ? 0 : 1;
  m_nSortColumn = column;
  // Modified takes the direction just turned above. For another column, repeated clicks give 1, 0,
  // 1 and so on, and changing to a different column starts at 1 again.
  if (column == 3)
    m_bSortAscending = m_bDateAscending;
  else
    m_bSortAscending = reverse && m_bSortAscending ? 0 : 1;
  ApplySort();
}

void CFerrowView::ApplySort() {
  m_bSorted = true;
  // The date comparison carries its own direction.
  const Qt::SortOrder order =
      m_nSortColumn == 3 || m_bSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder;
  // Modified is passed as ascending in both directions, because the context already carries
  // m_bDateAscending; a descending order here would reverse it a second time. The model keeps a
  // function rather than this context, so later fills use the values of their own time.
  m_pModel->Sort(m_nSortColumn, SortContext(), order);
  // A new fill (another folder, a refresh) keeps the order the user chose.
  m_pModel->KeepSorted(m_nSortColumn, order, [this] { return SortContext(); });
  // Set after the header's own click handling, which flips its arrow by its own rule.
  m_pTreeView->header()->setSortIndicator(
      m_nSortColumn, m_bSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  m_pTreeView->header()->setSortIndicatorShown(true);
}

// The counterpart of OnCreate, which reads both values back; it changes the shared settings in
// memory although the method is const.
void CFerrowView::RememberViewState() const {
  PROGRAM_SETTINGS& settings = ProgramSettings();
  settings.nLastViewStyle = m_nViewType;
  std::vector<int> widths;
  for (int c = 0; c < CEntryModel::kColumnCount; ++c) widths.push_back(m_pTreeView->columnWidth(c));
  settings.strColumnWidths = ColumnWidthsText(widths);
}

// ---- Directory box and title ---------------------------------------------------------------

std::string CFerrowView::ReplyDirPath() const {
  return ::ReplyDirPath(m_session.m_szCurDir);
}

void CFerrowView::RememberDirectory(const std::string& path) {
  const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
  int index = -1;
  for (int i = 0; i < m_pDirBox->count(); ++i) {
    // Compares the raw bytes and not the visible text, so two different server paths that happen
    // to look alike on screen keep separate entries.
    if (m_pDirBox->itemData(i).toByteArray() == bytes) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    m_pDirBox->addItem(CEntryModel::DisplayText(path), bytes);
    index = m_pDirBox->count() - 1;
  }
  m_pDirBox->setCurrentIndex(index);
}

void CFerrowView::ResetDirectoryBox() {
  m_pDirBox->clear();
  // Text typed by the user belongs to no item, so it is cleared in its own step.
  m_pDirBox->clearEditText();
}

// Reads the connection state when called, so it has to be called again after a login or a
// disconnect. Host "demo" and title "Files" give "demo -Files". The title is passed as an argument
// and not as the format, so a percent sign in it is shown as it is.
void CFerrowView::SetTitle() {
  const std::string& title = ProgramSettings().strTitle;
  if (m_session.m_bConnected) {
    m_session.SetFrameTitle("%s -%s", m_session.m_strHost.c_str(), title.c_str());
  } else {
    m_session.SetFrameTitle("%s", title.c_str());
  }
}
