/*
 * Builds the widgets that show and edit permission bits. CPermissionBoxes links nine check boxes
 * to the nine entries of PERMISSION_BITS and carries the special bits along unseen. A user's click
 * marks it as touched and emits Changed; the sheet uses the signal to enable Apply, and the apply
 * steps send nothing while the mark is unset. CFileProperty starts from the listed bits and keeps
 * them for a restore, whereas CPermDlg starts with clear boxes because its rows may differ.
 */
#include "dialogs/properties_pages.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/properties_sheet.h"
#include "listing/file_types.h"

namespace {

// Sets both the drawn size and the space the layout leaves for it, so the two change together.
constexpr int kIconSize = 32;

QLineEdit* ReadOnlyRow(QFormLayout* form, const char* label, int id, const std::string& text,
                       QWidget* parent) {
  QLineEdit* edit = AddEditRow(form, QString::fromLatin1(label), id, parent);
  edit->setReadOnly(true);
  edit->setText(DisplayText(text));
  return edit;
}

// The folder icon, or the icon of the type the name's extension gives.
QIcon ItemTypeIcon(const FTP_ENTRY& entry) {
  std::string type;
  if (entry.szType.find("Folder") != std::string::npos) {
    type = "Folder";
  } else {
    const auto dot = entry.szName.rfind('.');
    // Keeps the dot and takes the last extension: "a.tar.gz" gives ".gz". A name without a dot
    // leaves the type empty.
    if (dot != std::string::npos) type = entry.szName.substr(dot);
  }
  // Needed for the call; the text is not used here.
  std::string description;
  return GetTypeIcon(type, description);
}

}  // namespace

CPermissionBoxes::CPermissionBoxes(int otherWriteId, QWidget* parent) : QWidget(parent) {
  const char* groups[] = {"Owner", "Group", "Other"};
  // In the order of PERMISSION_BITS::b, group * 3 + bit, so the entry at index 7 is Other Write,
  // the one id that differs between the two pages.
  const int ids[9] = {1014, 1015, 1016, 1104, 1105, 1106, 1107, otherWriteId, 1109};
  const char* bits[] = {"Read", "Write", "Execute"};
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  for (int g = 0; g < 3; ++g) {
    auto* box = new QGroupBox(QString::fromLatin1(groups[g]), this);
    auto* column = new QVBoxLayout(box);
    for (int b = 0; b < 3; ++b) {
      QCheckBox* check = MakeCheck(QString::fromLatin1(bits[b]), ids[g * 3 + b], box);
      // clicked is not emitted by setChecked, so filling the boxes through SetBits does not count
      // as a user's change. The mark is set before the signal so that a receiver already sees it,
      // and it stays set even if the user clicks the box back.
      connect(check, &QCheckBox::clicked, this, [this] {
        m_bTouched = true;
        Q_EMIT Changed();
      });
      column->addWidget(check);
      m_pBox[g * 3 + b] = check;
    }
    layout->addWidget(box);
  }
}

PERMISSION_BITS CPermissionBoxes::Bits() const {
  PERMISSION_BITS bits;
  for (int i = 0; i < 9; ++i) bits.b[i] = m_pBox[i]->isChecked();
  // Without this, changing a visible box on a setuid file would send a mode that drops the setuid
  // bit.
  bits.special = m_nSpecial;
  return bits;
}

// Replaces the special bits as well as the boxes, but leaves the touched mark alone and emits
// nothing.
void CPermissionBoxes::SetBits(const PERMISSION_BITS& bits) {
  for (int i = 0; i < 9; ++i) m_pBox[i]->setChecked(bits.b[i]);
  m_nSpecial = bits.special;
}

// Keeps its own copy of the entry, since the list may change while the page is open. The listed
// bits are parsed once into m_opened, which fills the boxes here and restores them after a refused
// change.
CFileProperty::CFileProperty(const FTP_ENTRY& entry, const std::string& location, QWidget* parent)
    : QWidget(parent),
      m_entry(entry),
      m_opened(ParsePermissionBits(entry.szPerms)),
      m_icon(ItemTypeIcon(entry)) {
  setObjectName(QStringLiteral("158"));
  auto* form = new QFormLayout;
  ReadOnlyRow(form, "File Name:", 1052, entry.szName, this);
  ReadOnlyRow(form, "Type:", 1053, entry.szTypeName, this);
  ReadOnlyRow(form, "Location:", 1054, location, this);
  ReadOnlyRow(form, "Size:", 1055, entry.szSize, this);
  ReadOnlyRow(form, "Modified:", 1056, entry.szDate, this);
  ReadOnlyRow(form, "Owner:", 1057, entry.szOwner, this);
  ReadOnlyRow(form, "Group:", 1058, entry.szGroup, this);
  m_pBoxes = new CPermissionBoxes(1108, this);
  m_pBoxes->SetBits(m_opened);

  // The spacing is added first so that the form starts below the icon, which paintEvent draws
  // outside the layout.
  auto* layout = new QVBoxLayout(this);
  // Room for the icon drawn in the top left corner.
  layout->addSpacing(kIconSize + 4);
  layout->addLayout(form);
  layout->addWidget(m_pBoxes);
}

void CFileProperty::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (m_icon.isNull()) return;
  QPainter painter(this);
  // Starting at 4, the icon ends at 4 + 32 = 36 pixels, the same height that the constructor
  // reserves.
  m_icon.paint(&painter, QRect(4, 4, kIconSize, kIconSize));
}

CPermDlg::CPermDlg(const std::string& name, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("163"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("File / Directory Name :"), this));
  QLineEdit* edit = MakeEdit(1052, this);
  edit->setText(DisplayText(name));
  layout->addWidget(edit);
  // The special bits stay 0 in these boxes; ApplyPermissions fills them in for each row from its
  // listed text.
  m_pBoxes = new CPermissionBoxes(1114, this);
  layout->addWidget(m_pBoxes);
  layout->addStretch(1);
}

CChmodErrorDlg::CChmodErrorDlg(QWidget* parent) : CFerrowDialog(261, parent) {
  setWindowTitle(QStringLiteral("CHMOD Error:"));
  auto* text = new QLabel(
      QStringLiteral("Unable to change permissions.  Please check with your ISP or System Admin "
                     "if you should have these privileges. To continue processing the selected "
                     "items click OK or Cancel to quit."),
      this);
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  QPushButton* ok = MakeButton(QStringLiteral("OK"), IDOK, true);
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL);
  // ApplyPermissions goes on when DoModal gives IDOK and stops on any other result, so these two
  // connections decide whether the remaining rows are tried.
  connect(ok, &QPushButton::clicked, this, &CChmodErrorDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CChmodErrorDlg::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addLayout(ButtonRow({ok, cancel}, true));
}
