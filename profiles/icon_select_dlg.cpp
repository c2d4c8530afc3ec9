/*
 * Lets the user pick one icon out of an icon file, program or library. LoadFile fills the list
 * when the dialog is built and again after a successful browse, keeping list rows equal to icon
 * indexes. Closing passes through done, which freezes the selection, so a caller can still read
 * the index afterwards.
 */
#include "profiles/icon_select_dlg.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings.h"
#include "listing/file_types.h"

namespace {

// A file with more icons than this is not one anybody picks an icon from.
constexpr int kMaxIcons = 4096;

// Gives the path in the file system's own encoding, which LoadFile decodes again for display; an
// empty string means nothing was chosen.
std::string ChooseIconFile(QWidget* parent) {
  QFileDialog dlg(parent, QStringLiteral("Select File Containing Icon(s):"),
                  DisplayText(ProgramSettings().strProgramDir),
                  QStringLiteral("Icon Files(*.ICO;*.EXE;*.DLL) (*.ico *.exe *.dll *.ICO *.EXE "
                                 "*.DLL)"));
  dlg.setFileMode(QFileDialog::ExistingFile);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
  return QFile::encodeName(dlg.selectedFiles().front()).toStdString();
}

}  // namespace

CIconSelectDlg::CIconSelectDlg(const std::string& file, QWidget* parent)
    : CFerrowDialog(250, parent), m_chooser(ChooseIconFile) {
  setWindowTitle(QStringLiteral("Icon Selection"));
  m_pFile = new QLineEdit(this);
  m_pFile->setObjectName(QStringLiteral("1052"));
  m_pFile->setReadOnly(true);
  m_pList = new QListWidget(this);
  m_pList->setObjectName(QStringLiteral("1133"));
  m_pList->setViewMode(QListView::IconMode);
  m_pList->setIconSize(QSize(32, 32));
  m_pList->setFlow(QListView::LeftToRight);
  m_pList->setWrapping(true);
  m_pList->setMovement(QListView::Static);
  m_pList->setResizeMode(QListView::Adjust);
  m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
  m_pList->setMinimumSize(320, 160);

  QPushButton* ok = MakeButton(QStringLiteral("OK"), IDOK, true);
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL);
  QPushButton* browse = MakeButton(QStringLiteral("Browse"), 1064);
  connect(ok, &QPushButton::clicked, this, &CIconSelectDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CIconSelectDlg::reject);
  connect(browse, &QPushButton::clicked, this, &CIconSelectDlg::OnBrowse);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("File Name:"), this));
  layout->addWidget(m_pFile);
  layout->addWidget(new QLabel(QStringLiteral("Current Icon:"), this));
  layout->addWidget(m_pList);
  layout->addLayout(ButtonRow({ok, cancel, browse}, false));
  // Comes last because it writes to both m_pFile and m_pList.
  LoadFile(file);
}

// Probes "file,0", "file,1" and so on until an icon comes back null, so with three icons it stops
// at i = 3 and returns 3. The file name is kept even when the count is 0.
int CIconSelectDlg::LoadFile(const std::string& file) {
  m_pList->clear();
  m_strFile = file;
  m_pFile->setText(QFile::decodeName(QByteArray::fromStdString(file)));
  int i = 0;
  for (; i < kMaxIcons; ++i) {
    QIcon icon = LoadIconRef(file + "," + std::to_string(i));
    if (icon.isNull()) break;
    m_pList->addItem(new QListWidgetItem(icon, QString::number(i)));
  }
  return i;
}

std::string CIconSelectDlg::FileName() const {
  return m_strFile;
}

// Row of the selected icon, or -1 with no selection; once closed, the value saved by done.
int CIconSelectDlg::SelectedIndex() const {
  if (m_bClosed) return m_nIndex;
  const auto items = m_pList->selectedItems();
  return items.isEmpty() ? -1 : m_pList->row(items.front());
}

// The index must be read before m_bClosed is set, or SelectedIndex would just return the old
// m_nIndex. A repeated call keeps the first saved value.
void CIconSelectDlg::done(int result) {
  m_nIndex = SelectedIndex();
  m_bClosed = true;
  CFerrowDialog::done(result);
}

void CIconSelectDlg::OnBrowse() {
  if (!m_chooser) return;
  const std::string file = m_chooser(this);
  // A cancelled choice leaves the current file, list and selection as they were.
  if (!file.empty()) LoadFile(file);
}
