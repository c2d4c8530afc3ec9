/*
 * Asks how to resolve a clash between a file being transferred and one that already exists. The
 * side picks the table of options, and each radio click records its id in m_nChoice. "Continue"
 * goes through accept, which closes the dialog only if the choice and the name field fit together.
 * Callers then read Choice, ForAll and FileName.
 */
#include "dialogs/file_exists_dlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <span>

#include "dialogs/message_box.h"

namespace {

struct Option {
  int id;
  const char* text;
};

// Both tables must contain kRename: m_nChoice starts with it, so without that radio the dialog
// would show nothing chosen while accept still applied the Rename rules. Table order is display
// order.
constexpr Option kRemoteOptions[] = {{CFileExistsDlg::kRename, "Rename"},
                                     {CFileExistsDlg::kAppend, "Append to Existing"},
                                     {CFileExistsDlg::kOverwrite, "OverWrite Existing"}};
// A download cannot go on from the local size yet: no Append here.
constexpr Option kLocalOptions[] = {{CFileExistsDlg::kRename, "Rename"},
                                    {CFileExistsDlg::kOverwrite, "OverWrite Existing"},
                                    {CFileExistsDlg::kSkip, "Skip"}};

}  // namespace

CFileExistsDlg::CFileExistsDlg(const std::string& fileName, QWidget* parent)
    : CFileExistsDlg(fileName, Side::Remote, false, parent) {}

CFileExistsDlg::CFileExistsDlg(const std::string& fileName, Side side, bool offerForAll,
                               QWidget* parent)
    : CFerrowDialog(267, parent), m_strOriginal(fileName), m_strShown(DisplayText(fileName)) {
  setWindowTitle(QStringLiteral("File Exists"));
  const bool local = side == Side::Local;
  auto* label = new QLabel(local ? QStringLiteral("File already exists on local system:")
                                 : QStringLiteral("File already exists on remote system:"),
                           this);
  m_pName = new QLineEdit(m_strShown, this);
  m_pName->setObjectName(QStringLiteral("1052"));
  m_pName->setMinimumWidth(260);

  auto* options = new QGroupBox(QStringLiteral("Options"), this);
  auto* optionsLayout = new QVBoxLayout(options);
  auto* group = new QButtonGroup(this);
  const auto radios =
      local ? std::span<const Option>(kLocalOptions) : std::span<const Option>(kRemoteOptions);
  for (const Option& r : radios) {
    auto* radio = new QRadioButton(QString::fromLatin1(r.text), options);
    radio->setObjectName(QString::number(r.id));
    // setChecked does not emit clicked, so the handler below does not run here; the opening choice
    // comes from the initial value of m_nChoice.
    radio->setChecked(r.id == kRename);
    group->addButton(radio, r.id);
    optionsLayout->addWidget(radio);
    const int id = r.id;
    connect(radio, &QRadioButton::clicked, this, [this, id] { m_nChoice = id; });
  }

  auto* caution = new QGroupBox(QStringLiteral("Caution"), this);
  auto* cautionLayout = new QVBoxLayout(caution);
  cautionLayout->addWidget(new QLabel(
      QStringLiteral("If you choose to over write the existing file, you \nmay not be able to "
                     "recover the lost information."),
      caution));

  auto* left = new QVBoxLayout;
  left->addWidget(label);
  left->addWidget(m_pName);
  left->addWidget(options);
  if (offerForAll) {
    m_pForAll = new QCheckBox(QStringLiteral("Do the same for all files that exist"), this);
    m_pForAll->setObjectName(QString::number(kForAll));
    left->addWidget(m_pForAll);
  }
  left->addWidget(caution);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(ContinueCancelButtons(Qt::Vertical));
}

bool CFileExistsDlg::ForAll() const {
  return m_pForAll && m_pForAll->isChecked();
}

// An untouched field gives back the original bytes. A name with the single byte 0xE9, for
// instance, is displayed with a replacement mark, and converting that text back would name a
// different file. Text edited and then restored also counts as untouched.
std::string CFileExistsDlg::FileName() const {
  const QString text = m_pName->text();
  return text == m_strShown ? m_strOriginal : text.toStdString();
}

void CFileExistsDlg::accept() {
  // A name of blanks only is none: "STOR " would leave the name to the server.
  const bool noName = m_pName->text().trimmed().isEmpty();
  // The name matters only for Rename; the other choices close the dialog whatever the field holds.
  // With "a.txt" as the original, "b.txt" passes, while "a.txt" and "old_a.txt" are refused
  // because find locates the original in them.
  if (m_nChoice == kRename && (noName || FileName().find(m_strOriginal) != std::string::npos)) {
    ShowFerrowMessage(this, "You Must Rename the file or Choose another option");
    return;
  }
  CFerrowDialog::accept();
}
