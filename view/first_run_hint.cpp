/*
 * A panel with two buttons covers another widget while the profile table is shown empty. The
 * model's change signals lead to Update, which alone decides whether the panel is visible, and an
 * event filter on the covered widget keeps the sizes equal. A button click only passes a command
 * id to the callback, so the panel knows nothing of how connections are made.
 */
#include "view/first_run_hint.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "view/entry_model.h"
#include "view/view_commands.h"

CFirstRunHint::CFirstRunHint(QWidget* over, CEntryModel& model, std::function<void(int)> run)
    : QFrame(over), m_model(model) {
  setObjectName(QStringLiteral("FirstRunHint"));
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  auto* title = new QLabel(tr("No connections yet"), this);
  QFont big = title->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  title->setFont(big);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto* text = new QLabel(tr("Make a connection profile with the Connection Wizard, or connect "
                             "once without saving one with Open Connection."),
                          this);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  m_pWizard = new QPushButton(tr("Connection Wizard..."), this);
  m_pOpen = new QPushButton(tr("Open Connection..."), this);
  for (QPushButton* b : {m_pWizard, m_pOpen}) layout->addWidget(b, 0, Qt::AlignHCenter);
  layout->addStretch(2);
  // The lambda holds its own copy of run, since the constructor's parameter is gone by the time of
  // a click.
  connect(m_pWizard, &QPushButton::clicked, this, [run] { run(ID_CONNECTION_WIZARD); });
  connect(m_pOpen, &QPushButton::clicked, this, [run] { run(ID_OPEN_CONNECTION); });

  over->installEventFilter(this);
  connect(&model, &QAbstractItemModel::modelReset, this, &CFirstRunHint::Update);
  connect(&model, &QAbstractItemModel::layoutChanged, this, &CFirstRunHint::Update);
  connect(&model, &QAbstractItemModel::rowsInserted, this, &CFirstRunHint::Update);
  connect(&model, &QAbstractItemModel::rowsRemoved, this, &CFirstRunHint::Update);
  // The filter sees only later resizes, so the first geometry is set here.
  setGeometry(over->rect());
  Update();
}

void CFirstRunHint::Update() {
  // An empty remote directory has no rows either, hence the test of the table.
  const bool empty = m_model.rowCount() == 0 && m_model.ShownTable() == ListTable::Profiles;
  setVisible(empty);
  if (empty) raise();
}

bool CFirstRunHint::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // The event is passed on, so the covered widget still handles its own resize.
  return QFrame::eventFilter(watched, event);
}
