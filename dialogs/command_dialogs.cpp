/*
 * Builds the small dialogs behind the program's commands, and the help window. The sheets share a
 * base that supplies the tab, OK and Cancel, and fill only its page. The dialogs that ask for text
 * are read through an accessor, while Transfer Mode writes to the program settings at each click
 * and puts the old values back on cancel. Controls carry their numeric ids as object names, so
 * they can be looked up by number.
 */
#include "dialogs/command_dialogs.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/settings.h"

namespace {

QLineEdit* MakeEdit(QWidget* parent, int id, const QString& text = QString()) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(QString::number(id));
  edit->setMinimumWidth(260);
  return edit;
}

// OK and Cancel under a dialog's fields.
QHBoxLayout* OkCancelRow(CFerrowDialog* dlg, QPushButton* ok, QPushButton* cancel) {
  // reject is virtual, so Cancel reaches an override such as the one in CTransferModeDlg, though
  // the base class is named here.
  QObject::connect(ok, &QPushButton::clicked, dlg, &CFerrowDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dlg, &CFerrowDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  // The row has no parent yet; the caller's addLayout takes ownership of it.
  return row;
}

}  // namespace

// ---- Sheets ------------------------------------------------------------------------------

CCommandSheet::CCommandSheet(int pageId, const QString& caption, const QString& pageTitle,
                             QWidget* parent)
    : CFerrowDialog(pageId, parent) {
  // The prefix keeps the sheet's object name apart from its page's, which is the bare number.
  setObjectName(QStringLiteral("sheet-%1").arg(pageId));
  setWindowTitle(caption);
  auto* tabs = new QTabWidget(this);
  // Left without a layout: each derived sheet sets its own on Page().
  m_pPage = new QWidget(tabs);
  m_pPage->setObjectName(QString::number(pageId));
  tabs->addTab(m_pPage, pageTitle);
  QPushButton* ok = MakeButton(QStringLiteral("OK"), IDOK, true);
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs, 1);
  layout->addLayout(OkCancelRow(this, ok, cancel));
}

// Finds the next item that begins with text, ignoring case, and wraps round at the end; -1 if
// there is none. With alpha, beta, Atlas and the text "a", a last of 0 starts at 1, passes beta
// and returns 2; the next call starts again at 0 and returns alpha.
int FindNextItem(const std::vector<QString>& items, const QString& text, int last) {
  const int n = static_cast<int>(items.size());
  if (text.isEmpty() || n == 0) return -1;
  // A last of -1, or one beyond a list that has since become shorter, starts from the top.
  const int start = last >= 0 && last < n ? last + 1 : 0;
  // n steps from the item after last end on last itself, so a single match is found again on every
  // call.
  for (int step = 0; step < n; ++step) {
    const int i = (start + step) % n;
    if (items[i].startsWith(text, Qt::CaseInsensitive)) return i;
  }
  return -1;
}

// Takes a function for the items, not a list, so each search sees the items as they are at that
// moment.
CSearchSheet::CSearchSheet(std::function<std::vector<QString>()> items,
                           std::function<void(int)> highlight, QWidget* parent)
    : CCommandSheet(276, QStringLiteral("Find:"), QStringLiteral("Find:"), parent),
      m_items(std::move(items)),
      m_highlight(std::move(highlight)) {
  m_pText = MakeEdit(Page(), 1171);
  QPushButton* find = MakeButton(QStringLiteral("Find"), 1173, true);
  // Moves the button into the page, whose layout holds it. The search for buttons below still
  // finds it, because findChildren looks through all levels.
  find->setParent(Page());
  connect(find, &QPushButton::clicked, this, &CSearchSheet::OnFind);
  // The page's own button answers Return, not the sheet's OK.
  for (QPushButton* b : findChildren<QPushButton*>()) {
    if (b != find) {
      b->setDefault(false);
      // Clearing the default alone is not enough: an auto-default button becomes the default again
      // when it gets the focus.
      b->setAutoDefault(false);
    }
  }
  auto* row = new QHBoxLayout(Page());
  row->addWidget(new QLabel(QStringLiteral("Find:"), Page()));
  row->addWidget(m_pText, 1);
  row->addWidget(find);
}

// Carries on after the last match even if the text was changed in between. A miss stores -1, so
// the next search begins at the top. Either function may be empty: without items nothing is found,
// and without highlight the position is only remembered.
void CSearchSheet::OnFind() {
  const std::vector<QString> items = m_items ? m_items() : std::vector<QString>{};
  m_nLastFound = FindNextItem(items, m_pText->text(), m_nLastFound);
  if (m_nLastFound >= 0 && m_highlight) m_highlight(m_nLastFound);
}

CDisconnectSheet::CDisconnectSheet(const std::string& host, QWidget* parent)
    : CCommandSheet(144, QStringLiteral("Disconnect ?"), QStringLiteral("Disconnect from Server"),
                    parent) {
  QLineEdit* edit = MakeEdit(Page(), 1061, DisplayText(host));
  // Shows the host for confirmation only; the buttons come from the base sheet.
  edit->setReadOnly(true);
  auto* row = new QHBoxLayout(Page());
  row->addWidget(new QLabel(QStringLiteral("Disconnect from "), Page()));
  row->addWidget(edit, 1);
}

// ---- Transfer Mode -------------------------------------------------------------------------

CTransferModeDlg::CTransferModeDlg(QWidget* parent)
    : CFerrowDialog(274, parent),
      m_cOldMode(ProgramSettings().cTransferMode),
      m_strOldMode(ProgramSettings().strTransMode) {
  setWindowTitle(QStringLiteral("Transfer Mode"));
  auto* group = new QGroupBox(QStringLiteral("Transfer Mode"), this);
  auto* groupLayout = new QVBoxLayout(group);
  m_pGroup = new QButtonGroup(this);
  const struct {
    int id;
    const char* text;
    char mode;
  } radios[] = {{1135, "Auto Detect", TM_AUTO},
                {1136, "Binary", TM_BINARY},
                {1137, "ASCII", TM_ASCII},
                {1139, "L8", TM_L8},
                {1138, "Prompt", TM_PROMPT}};
  for (const auto& r : radios) {
    auto* radio = new QRadioButton(QString::fromLatin1(r.text), group);
    radio->setObjectName(QString::number(r.id));
    m_pGroup->addButton(radio, r.id);
    groupLayout->addWidget(radio);
    // If the current setting matches none of the five modes, no button is checked.
    radio->setChecked(r.mode == m_cOldMode);
    // A copy for the lambda, since the table is gone once the constructor returns.
    const char mode = r.mode;
    // clicked, unlike toggled, is not emitted by setChecked, so opening the dialog changes no
    // setting. The mode is kept both as a character and as a string, and the two must change
    // together.
    connect(radio, &QRadioButton::clicked, this, [mode] {
      ProgramSettings().cTransferMode = mode;
      ProgramSettings().strTransMode = std::string(1, mode);
    });
  }
  QPushButton* ok = MakeButton(QStringLiteral("OK"), IDOK, true);
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addLayout(OkCancelRow(this, ok, cancel));
}

// Undoes the clicks made since the dialog opened, for Cancel and Escape alike. OK has nothing to
// store, because each click already did. The settings are restored before the base class closes
// the dialog.
void CTransferModeDlg::reject() {
  ProgramSettings().cTransferMode = m_cOldMode;
  ProgramSettings().strTransMode = m_strOldMode;
  CFerrowDialog::reject();
}

// ---- Create Folder, Change Directory, Delete -----------------------------------------------

CCreateFolderDlg::CCreateFolderDlg(const QString& name, QWidget* parent)
    : CFerrowDialog(263, parent) {
  setWindowTitle(QStringLiteral("Create Folder/Directory"));
  m_pName = MakeEdit(this, 1063, name);
  // Typing replaces the suggested name at once.
  m_pName->selectAll();
  QPushButton* create = MakeButton(QStringLiteral("Create "), IDOK, true);
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Name of folder to be created:"), this));
  layout->addWidget(m_pName);
  layout->addLayout(OkCancelRow(this, create, cancel));
}

// Returns the text as UTF-8, just as typed: spaces are kept, and an empty name is left for the
// caller to handle.
std::string CCreateFolderDlg::Name() const {
  return m_pName->text().toStdString();
}

CChangeDirDlg::CChangeDirDlg(QWidget* parent) : CFerrowDialog(160, parent) {
  setWindowTitle(QStringLiteral("Change Directory"));
  m_pPath = MakeEdit(this, 1051);
  // The field takes no more than 255 characters; these are UTF-16 units, so the UTF-8 path can be
  // longer in bytes.
  m_pPath->setMaxLength(255);
  QPushButton* ok = MakeButton(QStringLiteral("OK"), IDOK, true);
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Change directory to:"), this));
  layout->addWidget(m_pPath);
  layout->addLayout(OkCancelRow(this, ok, cancel));
}

std::string CChangeDirDlg::Path() const {
  return m_pPath->text().toStdString();
}

// Has three outcomes: Yes accepts, NO rejects, and Yes To All closes with a code of its own, so
// the caller can tell it from a single yes.
CDeleteDlg::CDeleteDlg(const std::string& question, QWidget* parent) : CFerrowDialog(165, parent) {
  setWindowTitle(QStringLiteral("Delete ?"));
  QLineEdit* field = MakeEdit(this, 1067, DisplayText(question));
  field->setReadOnly(true);
  field->setMinimumWidth(320);
  QPushButton* yes = MakeButton(QStringLiteral("Yes"), IDOK, true);
  QPushButton* no = MakeButton(QStringLiteral("NO"), IDCANCEL);
  QPushButton* all = MakeButton(QStringLiteral("Yes To All"), IDYESTOALL);
  connect(yes, &QPushButton::clicked, this, &CFerrowDialog::accept);
  connect(no, &QPushButton::clicked, this, &CFerrowDialog::reject);
  connect(all, &QPushButton::clicked, this, [this] { done(IDYESTOALL); });
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Delete "), this));
  top->addWidget(field, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(ButtonRow({yes, no, all}, true));
  // Yes is the default and has the focus, so Return and Space both confirm.
  yes->setFocus();
}

// ---- Help ----------------------------------------------------------------------------------

// Outside any namespace, as the resource macro requires.
static void InitHelpResources() {
  // When the resources are linked from a static library, the linker can leave them out unless
  // something refers to them; this macro is that reference.
  Q_INIT_RESOURCE(resources);
}

// A ferrow.hlp in the program folder takes precedence over the built-in copy, and a short message
// stands in if neither opens. The folder and the name are joined as they are, so strProgramDir has
// to end with a slash.
QString HelpDocument() {
  InitHelpResources();
  const std::string& dir = ProgramSettings().strProgramDir;
  QFile beside(QString::fromStdString(dir) + QStringLiteral("ferrow.hlp"));
  // With an empty folder the bare name would be looked up in the current directory, so that case
  // goes straight to the built-in copy.
  if (!dir.empty() && beside.open(QIODevice::ReadOnly)) return QString::fromUtf8(beside.readAll());
  QFile builtIn(QStringLiteral(":/help/ferrow.hlp"));
  if (builtIn.open(QIODevice::ReadOnly)) return QString::fromUtf8(builtIn.readAll());
  return QStringLiteral("<p>The help file ferrow.hlp was not found.</p>");
}

void ShowHelpTopics(QWidget* parent) {
  // At most one help window exists. Closing it deletes it, which sets the QPointer to null, so the
  // next call builds a new one; while it is open, a call only brings it to the front and ignores
  // the parent given.
  static QPointer<QTextBrowser> window;
  if (!window) {
    window = new QTextBrowser(parent);
    // A widget with a parent would otherwise be drawn inside it. The flag makes it a window of its
    // own that is still destroyed with the parent.
    window->setWindowFlag(Qt::Window, true);
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    window->setObjectName(QStringLiteral("ferrow.hlp"));
    window->setWindowTitle(QStringLiteral("Ferrow Help"));
    window->setOpenExternalLinks(false);
    window->setHtml(HelpDocument());
    window->resize(520, 440);
  }
  window->show();
  window->raise();
  window->activateWindow();
}
