/*
 * Builds the frame of a sheet, tabs over a button row, and routes the buttons: OK runs the apply
 * handler and then closes, Apply runs the same handler and stays open, Cancel closes without
 * running it. Pages are added after construction, and SetModified is their way to enable Apply.
 * The free functions create controls that can be found by their numeric id, and EditBytes turns a
 * field back into bytes.
 */
#include "dialogs/properties_sheet.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dialogs/ferrow_dialog.h"

CFerrowSheet::CFerrowSheet(const QString& caption, bool withApply, QWidget* parent)
    : QDialog(parent), m_pTabs(new QTabWidget(this)) {
  // Every tab stays in view: a sheet has few pages.
  m_pTabs->setUsesScrollButtons(false);
  setWindowTitle(caption);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  m_pOk = new QPushButton(QStringLiteral("OK"), this);
  m_pOk->setObjectName(QString::number(IDOK));
  m_pOk->setDefault(true);
  m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_pCancel->setObjectName(QString::number(IDCANCEL));
  connect(m_pOk, &QPushButton::clicked, this, &CFerrowSheet::accept);
  connect(m_pCancel, &QPushButton::clicked, this, &CFerrowSheet::reject);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(m_pOk);
  row->addWidget(m_pCancel);
  if (withApply) {
    m_pApply = new QPushButton(QStringLiteral("&Apply"), this);
    m_pApply->setObjectName(QString::number(ID_APPLY_NOW));
    m_pApply->setEnabled(false);
    connect(m_pApply, &QPushButton::clicked, this, [this] {
      // A handler that returns false leaves Apply enabled, so the values can be corrected and
      // applied again. With no handler set, the press only disables the button.
      if (!m_apply || m_apply()) SetModified(false);
    });
    row->addWidget(m_pApply);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pTabs);
  layout->addLayout(row);
}

void CFerrowSheet::AddPage(QWidget* page, const QString& tab) {
  m_pTabs->addTab(page, tab);
}

void CFerrowSheet::SetModified(bool modified) {
  // m_pApply is null on a sheet built without Apply, so a page can report changes on either kind
  // of sheet.
  if (m_pApply) m_pApply->setEnabled(modified);
}

int CFerrowSheet::DoModal() {
  return exec();
}

void CFerrowSheet::accept() {
  // The handler runs on OK even when nothing was modified or Apply has just run, so it must bear
  // being called again with the same values.
  if (m_apply && !m_apply()) return;
  done(IDOK);
}

QLineEdit* MakeEdit(int id, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  return edit;
}

QLineEdit* AddEditRow(QFormLayout* form, const QString& label, int id, QWidget* parent) {
  QLineEdit* edit = MakeEdit(id, parent);
  auto* text = new QLabel(label, parent);
  text->setBuddy(edit);
  form->addRow(text, edit);
  return edit;
}

std::string EditBytes(const QLineEdit* edit, const std::string& original) {
  // The comparison is on the displayed text, so an edit that was changed and then typed back also
  // counts as untouched. Otherwise the result is UTF-8.
  if (edit->text() == DisplayText(original)) return original;
  return edit->text().toStdString();
}

QCheckBox* MakeCheck(const QString& text, int id, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QString::number(id));
  return box;
}

QRadioButton* MakeRadio(const QString& text, int id, QWidget* parent) {
  auto* radio = new QRadioButton(text, parent);
  radio->setObjectName(QString::number(id));
  return radio;
}
