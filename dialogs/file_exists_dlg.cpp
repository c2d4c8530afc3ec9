#include "dialogs/file_exists_dlg.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/message_box.h"

CFileExistsDlg::CFileExistsDlg(const std::string& fileName, QWidget* parent)
    : CFerrowDialog(267, parent), m_strOriginal(fileName), m_strShown(DisplayText(fileName)) {
  setWindowTitle(QStringLiteral("File Exists"));
  auto* label = new QLabel(QStringLiteral("File already exists on remote system:"), this);
  m_pName = new QLineEdit(m_strShown, this);
  m_pName->setObjectName(QStringLiteral("1052"));
  m_pName->setMinimumWidth(260);

  auto* options = new QGroupBox(QStringLiteral("Options"), this);
  auto* optionsLayout = new QVBoxLayout(options);
  auto* group = new QButtonGroup(this);
  const struct {
    int id;
    const char* text;
  } radios[] = {
      {kRename, "Rename"}, {kAppend, "Append to Existing"}, {kOverwrite, "OverWrite Existing"}};
  for (const auto& r : radios) {
    auto* radio = new QRadioButton(QString::fromLatin1(r.text), options);
    radio->setObjectName(QString::number(r.id));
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
  left->addWidget(caution);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(ContinueCancelButtons(Qt::Vertical));
}

std::string CFileExistsDlg::FileName() const {
  const QString text = m_pName->text();
  return text == m_strShown ? m_strOriginal : text.toStdString();
}

void CFileExistsDlg::accept() {
  // A name of blanks only is none: "STOR " would leave the name to the server.
  const bool noName = m_pName->text().trimmed().isEmpty();
  if (m_nChoice == kRename && (noName || FileName().find(m_strOriginal) != std::string::npos)) {
    ShowFerrowMessage(this, "You Must Rename the file or Choose another option");
    return;
  }
  CFerrowDialog::accept();
}
