/*
 * Asks for the transfer type of a single file and keeps the letter of the radio clicked last. The
 * inherited accept does not check for a choice, so "Continue" can return IDOK while SelectedMode
 * is still 0, and the caller has to handle that.
 */
#include "dialogs/file_mode_dlg.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

CFileModeDlg::CFileModeDlg(const std::string& fileName, QWidget* parent)
    : CFerrowDialog(273, parent) {
  setWindowTitle(QStringLiteral("Select file transfer mode:"));
  auto* label = new QLabel(QStringLiteral("Select file transfer mode for:"), this);
  auto* name = new QLineEdit(DisplayText(fileName), this);
  name->setObjectName(QStringLiteral("1052"));
  name->setReadOnly(true);
  name->setMinimumWidth(240);

  auto* group = new QGroupBox(QStringLiteral("Transfer Mode"), this);
  auto* groupLayout = new QVBoxLayout(group);
  auto* buttons = new QButtonGroup(this);
  const struct {
    int id;
    const char* text;
    char mode;
  } radios[] = {{1136, "Binary", 'I'}, {1137, "ASCII", 'A'}, {1139, "L8", 'L'}};
  for (const auto& r : radios) {
    auto* radio = new QRadioButton(QString::fromLatin1(r.text), group);
    radio->setObjectName(QString::number(r.id));
    buttons->addButton(radio, r.id);
    groupLayout->addWidget(radio);
    // The click arrives after the constructor has returned and its radios table is gone, so the
    // handler holds its own copy of the letter; a reference would dangle.
    const char mode = r.mode;
    connect(radio, &QRadioButton::clicked, this, [this, mode] { m_cMode = mode; });
  }

  auto* left = new QVBoxLayout;
  left->addWidget(label);
  left->addWidget(name);
  left->addWidget(group);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(ContinueCancelButtons(Qt::Vertical));
}
