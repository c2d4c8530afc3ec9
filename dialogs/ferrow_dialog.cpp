/*
 * Supplies the frame that the dialogs share: a numeric objectName, uniform buttons and the layouts
 * that hold them. Buttons are children of the dialog from creation, so Qt deletes them with it.
 * The returned layouts have no parent yet; the derived constructor must add them to its own
 * layout.
 */
#include "dialogs/ferrow_dialog.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

CFerrowDialog::CFerrowDialog(int resourceId, QWidget* parent)
    : QDialog(parent), m_nResourceId(resourceId) {
  setObjectName(QString::number(resourceId));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

void CFerrowDialog::CenterOnScreen() {
  // Sizing comes first because the offset uses width() and height(): on an area 1920 wide, a 400
  // wide dialog lands at 959 - 200 = 759.
  adjustSize();
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

QPushButton* CFerrowDialog::MakeButton(const QString& text, int id, bool isDefault) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(QString::number(id));
  button->setDefault(isDefault);
  // Qt turns autoDefault on for buttons in a dialog; left on, a focused Cancel would take over
  // Enter.
  button->setAutoDefault(isDefault);
  return button;
}

QBoxLayout* CFerrowDialog::ContinueCancelButtons(Qt::Orientation orientation) {
  QPushButton* ok = MakeButton(QStringLiteral("Continue"), IDOK, true);
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL);
  connect(ok, &QPushButton::clicked, this, &CFerrowDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &CFerrowDialog::reject);
  if (orientation == Qt::Horizontal) return ButtonRow({ok, cancel}, false);
  auto* column = new QVBoxLayout;
  column->addWidget(ok);
  column->addWidget(cancel);
  column->addStretch(1);
  return column;
}

QHBoxLayout* CFerrowDialog::ButtonRow(std::initializer_list<QPushButton*> buttons, bool centred) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (QPushButton* button : buttons) row->addWidget(button);
  if (centred) row->addStretch(1);
  return row;
}
