#include "app/main_frame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QThread>
#include <QToolBar>
#include <algorithm>

#include "app/settings.h"
#include "app/transcript_pane.h"
#include "dialogs/connecting_dlg.h"
#include "dialogs/message_box.h"
#include "dialogs/working_dlg.h"

#ifndef FERROW_VERSION
#define FERROW_VERSION "2.0"
#endif

namespace {

// Width templates of the four panes: each pane is as wide as its template.
const char* const kPaneTemplates[4] = {
    "01234567890123456789012345678901234",
    "01234567890123456789012345678901234",
    "          000000000 Bytes",
    "      000000000 Bytes",
};

// How often the idle update runs while the program waits for the user.
constexpr int kIdleUpdateMs = 200;

// The four panes side by side at their fixed widths. A window narrower than all four cuts
// the last ones off at its edge instead of pushing them over each other.
class PaneRow : public QWidget {
 public:
  explicit PaneRow(QWidget* parent) : QWidget(parent) {}
  QSize sizeHint() const override {
    int width = 0;
    int height = 0;
    for (const QWidget* pane : Panes()) {
      width += pane->width() + kGap;
      height = std::max(height, pane->sizeHint().height());
    }
    return QSize(width, height);
  }
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    int x = 0;
    for (QWidget* pane : Panes()) {
      pane->setGeometry(x, 0, pane->width(), height());
      x += pane->width() + kGap;
    }
  }

 private:
  static constexpr int kGap = 2;
  QList<QWidget*> Panes() const {
    return findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  }
};

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("CMainFrame"));
  setWindowTitle(QStringLiteral("Ferrow"));
  const QIcon icon = ProgramIcon();
  if (!icon.isNull()) setWindowIcon(icon);
  BuildMenus();
  BuildStatusBar();
  // Room for the view until it exists.
  setCentralWidget(new QWidget(this));
  m_pTranscript = new CTranscriptPane(this);
  addDockWidget(Qt::BottomDockWidgetArea, m_pTranscript);
  m_pTranscript->hide();
  resize(std::max(640, statusBar()->sizeHint().width()), 440);

  m_pWorking = std::make_unique<CWorkingDlg>();
  m_pWorking->CenterOnScreen();
  m_pConnecting = std::make_unique<CConnectingDlg>();
  m_pConnecting->CenterOnScreen();

  connect(&m_idleTimer, &QTimer::timeout, this, &CMainFrame::UpdatePanes);
  m_idleTimer.start(kIdleUpdateMs);
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("128"));
  m_pFile = bar->addMenu(QStringLiteral("&File"));
  m_pEdit = bar->addMenu(QStringLiteral("&Edit"));
  m_pViewMenu = bar->addMenu(QStringLiteral("&View"));
  m_pPreferences = bar->addMenu(QStringLiteral("&Preferences"));
  m_pHelp = bar->addMenu(QStringLiteral("&Help"));

  InstallCommands(CommandOwner::Frame, this, [this](int id) {
    if (id == ID_APP_EXIT) close();
    if (id == ID_APP_ABOUT) OnAbout();
  });
}

QMenu* CMainFrame::Menu(MenuPlace place) const {
  switch (place) {
    case MenuPlace::File:
      return m_pFile;
    case MenuPlace::Edit:
      return m_pEdit;
    case MenuPlace::View:
      return m_pViewMenu;
    case MenuPlace::Preferences:
      return m_pPreferences;
    case MenuPlace::Help:
      return m_pHelp;
    default:
      break;
  }
  auto it = m_submenus.find(place);
  return it == m_submenus.end() ? nullptr : it->second;
}

QAction* CMainFrame::MenuAction(int id) const {
  for (QMenu* menu : findChildren<QMenu*>())
    for (QAction* action : menu->actions())
      if (action->data().isValid() && action->data().toInt() == id) return action;
  return nullptr;
}

void CMainFrame::InstallCommands(CommandOwner owner, QObject* receiver,
                                 const std::function<void(int)>& run,
                                 const std::function<QAction*(const COMMAND_ROW&)>& own) {
  // Each item remembers its row, so rows installed later find their place among them.
  static const char* const kRowProperty = "commandRow";
  const std::span<const COMMAND_ROW> rows = CommandTable();
  auto anchor = [](QMenu* menu, int row) -> QAction* {
    for (QAction* a : menu->actions())
      if (const QVariant v = a->property(kRowProperty); v.isValid() && v.toInt() > row) return a;
    return nullptr;
  };
  std::vector<MenuPlace> made;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const COMMAND_ROW& row = rows[i];
    QMenu* menu = row.owner == owner ? Menu(row.place) : nullptr;
    if (!menu) continue;
    QAction* before = anchor(menu, i);
    QAction* action = nullptr;
    if (row.id == kSeparatorRow) {
      action = menu->insertSeparator(before);
    } else if (row.id == kSubmenuRow) {
      auto* sub = new QMenu(QString::fromLatin1(row.text), menu);
      m_submenus[row.submenu] = sub;
      made.push_back(row.submenu);
      action = menu->insertMenu(before, sub);
    } else if (row.id == kOwnActionRow) {
      action = own ? own(row) : nullptr;
      if (!action) continue;
      menu->insertAction(before, action);
    } else {
      action = MenuAction(row.id);
      if (!action) {
        action = AddCommand(menu, row.id, QString::fromLatin1(row.text));
        menu->removeAction(action);
        menu->insertAction(before, action);
        const int id = row.id;
        connect(action, &QAction::triggered, receiver, [run, id] { run(id); });
      }
    }
    if (const QKeySequence key = RowShortcut(row); !key.isEmpty()) action->setShortcut(key);
    action->setProperty(kRowProperty, i);
  }
  // A submenu whose commands were all there already stays out.
  for (MenuPlace place : made) {
    QMenu* sub = m_submenus[place];
    const QList<QAction*> items = sub->actions();
    if (std::any_of(items.begin(), items.end(), [](QAction* a) { return !a->isSeparator(); }))
      continue;
    m_submenus.erase(place);
    delete sub;
  }
}

QAction* CMainFrame::AddCommand(QMenu* menu, int id, const QString& text) {
  QAction* action = menu->addAction(text);
  action->setData(id);
  action->setObjectName(QString::number(id));
  return action;
}

QAction* CMainFrame::FindAction(int id) const {
  for (QAction* action : findChildren<QAction*>())
    if (action->data().isValid() && action->data().toInt() == id) return action;
  return nullptr;
}

void CMainFrame::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QString::number(kStatusBarId));
  bar->setSizeGripEnabled(true);
  auto* row = new PaneRow(bar);
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(PaneTemplate(i), row);
    label->setObjectName(QString::number(kPaneIds[i]));
    label->setTextFormat(Qt::PlainText);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    const int margins = 2 * (label->frameWidth() + label->margin()) + 6;
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(PaneTemplate(i)) + margins);
    // The template only sizes the pane: shown, its digits stood in the status bar until the
    // first idle update, for the whole first connection when that came at once.
    label->clear();
    m_panes[i] = label;
  }
  bar->addWidget(row, 1);
}

QString CMainFrame::PaneTemplate(int pane) {
  return pane >= 0 && pane < 4 ? QString::fromLatin1(kPaneTemplates[pane]) : QString();
}

QLabel* CMainFrame::Pane(int pane) const {
  return pane >= 0 && pane < 4 ? m_panes[pane] : nullptr;
}

void CMainFrame::SetPaneText(int pane, const QString& text) {
  if (QLabel* label = Pane(pane)) label->setText(text);
}

QString CMainFrame::PaneText(int pane) const {
  QLabel* label = Pane(pane);
  return label ? label->text() : QString();
}

void CMainFrame::SetStatusSources(std::function<std::string()> countText,
                                  std::function<std::string()> sizeText) {
  m_countSource = std::move(countText);
  m_sizeSource = std::move(sizeText);
}

bool CMainFrame::IdleUpdatesHeld() const {
  // A nested event loop is a modal dialog: the program is not idle then.
  return m_nHold > 0 || QThread::currentThread()->loopLevel() > 1;
}

void CMainFrame::UpdatePanes() {
  if (IdleUpdatesHeld()) return;
  SetPaneText(0, QString::fromStdString(m_countSource ? m_countSource() : std::string()));
  SetPaneText(1, QString::fromStdString(m_sizeSource ? m_sizeSource() : std::string()));
  SetPaneText(2, QString());
  const char* mode = TransferModeText(ProgramSettings().cTransferMode);
  SetPaneText(3, QString::fromLatin1(mode ? mode : ""));
}

void CMainFrame::AddTranscriptCommand() {
  QAction* show = nullptr;
  InstallCommands(CommandOwner::Transcript, this, {}, [this, &show](const COMMAND_ROW& row) {
    show = new QAction(QString::fromLatin1(row.text), this);
    show->setObjectName(QStringLiteral("Transcript"));
    show->setCheckable(true);
    return show;
  });
  if (!show) return;
  // The settings are loaded by now; the choice is kept for the next start.
  show->setChecked(ProgramSettings().bTranscript != 0);
  m_pTranscript->setVisible(show->isChecked());
  connect(show, &QAction::triggered, this, [this](bool shown) {
    m_pTranscript->setVisible(shown);
    SaveTranscriptShown(shown);
  });
  connect(m_pTranscript, &CTranscriptPane::ClosedByUser, this, [show] {
    show->setChecked(false);
    SaveTranscriptShown(false);
  });
}

void CMainFrame::SetView(QWidget* view) {
  m_pView = view;
  setCentralWidget(view);
}

void CMainFrame::AddViewToolBar(QToolBar* toolBar) {
  addToolBar(Qt::TopToolBarArea, toolBar);
}

void CMainFrame::SetTitle(const std::string& title) {
  setWindowTitle(QString::fromStdString(title));
}

void CMainFrame::RestoreWindowSize() {
  const std::optional<std::pair<int, int>> size = ParseWindowSize(ProgramSettings().strWindowSize);
  if (!size) return;
  QSize wanted(size->first, size->second);
  // A size from a larger screen is cut to this one.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    wanted = wanted.boundedTo(screen->availableGeometry().size());
  resize(wanted.expandedTo(minimumSizeHint()));
}

void CMainFrame::OnAbout() {
  ShowFerrowMessage(this, std::string("Ferrow Version ") + FERROW_VERSION, "About Ferrow");
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  event->accept();
  Q_EMIT Closing();
  // A maximised window comes back at its normal size.
  const QSize size = isMaximized() || isFullScreen() ? normalGeometry().size() : this->size();
  ProgramSettings().strWindowSize = WindowSizeText(size.width(), size.height());
  SaveWindowState();
  // The progress windows are top-level windows of their own; closing the frame ends the program.
  QCoreApplication::quit();
}

// Outside any namespace, as the resource macro requires.
static void InitResources() {
  Q_INIT_RESOURCE(resources);
}

bool CMainFrame::event(QEvent* event) {
  // The status bar has no pane for command prompts: a prompt would hide the four panes.
  if (event->type() == QEvent::StatusTip) return true;
  return QMainWindow::event(event);
}

QIcon ProgramIcon() {
  InitResources();
  const QString path = QStringLiteral(":/icons/program.svg");
  return QFile::exists(path) ? QIcon(path) : QIcon();
}
