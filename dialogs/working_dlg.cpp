/*
 * Keeps position and range in the caller's 64-bit units and maps them onto an int progress bar.
 * Position changes go through UpdateBar, which either draws at once or leaves the drawing to a
 * single-shot timer, so the last position of a burst still gets shown. Two flags separate a hide
 * caused by a modal dialog, which keeps the texts, from one by the program, which clears them.
 */
#include "dialogs/working_dlg.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>

#include "dialogs/animation_widget.h"

CWorkingDlg::CWorkingDlg(QWidget* parent) : CFerrowDialog(187, parent) {
  setWindowTitle(QStringLiteral("Working..."));
  setModal(false);
  m_pAnimation = new CAnimationWidget(CAnimationWidget::kTransferAnimation, this);
  m_pAnimation->setObjectName(QStringLiteral("1184"));
  m_pActivity = new QLineEdit(this);
  m_pActivity->setObjectName(QStringLiteral("1129"));
  m_pActivity->setReadOnly(true);
  m_pRate = new QLineEdit(this);
  m_pRate->setObjectName(QStringLiteral("1130"));
  m_pRate->setReadOnly(true);
  m_pBar = new QProgressBar(this);
  m_pBar->setObjectName(QStringLiteral("1128"));
  m_pBar->setTextVisible(false);
  QPushButton* cancel = MakeButton(QStringLiteral("Cancel"), IDCANCEL, true);
  connect(cancel, &QPushButton::clicked, this, &CWorkingDlg::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pAnimation);
  layout->addWidget(m_pActivity);
  layout->addWidget(m_pRate);
  layout->addWidget(m_pBar);
  layout->addLayout(ButtonRow({cancel}, true));
  setMinimumWidth(360);
  m_barTimer.setSingleShot(true);
  connect(&m_barTimer, &QTimer::timeout, this, &CWorkingDlg::ApplyBar);
  UpdateBar();
  m_pAnimation->Play();
}

void CWorkingDlg::SetActivity(const std::string& text) {
  m_pActivity->setText(DisplayText(text));
}
void CWorkingDlg::SetRate(const std::string& text) {
  m_pRate->setText(DisplayText(text));
}
void CWorkingDlg::SetCaption(const std::string& text) {
  setWindowTitle(DisplayText(text));
}

void CWorkingDlg::SetRange(long long low, long long high) {
  m_nLow = low;
  m_nHigh = high < low ? low : high;
  // A position outside the new range restarts at its lower end, so ApplyBar never sees a negative
  // offset.
  if (m_nPos < m_nLow || m_nPos > m_nHigh) m_nPos = m_nLow;
  ApplyBar();  // once per file or listing: the range shows at once
}

void CWorkingDlg::SetPos(long long pos) {
  m_nPos = pos < m_nLow ? m_nLow : (pos > m_nHigh ? m_nHigh : pos);
  UpdateBar();
}

void CWorkingDlg::StepIt() {
  m_nPos = m_nPos + 1 > m_nHigh ? m_nLow : m_nPos + 1;
  UpdateBar();
}

void CWorkingDlg::UpdateBar() {
  if (!m_pBar->isVisible() || !m_lastApplied.isValid() || m_lastApplied.elapsed() >= kRepaintMs) {
    ApplyBar();
  } else if (!m_barTimer.isActive()) {
    // Waits only for the rest of the interval: 150 ms after the last draw the timer gets 50. Later
    // changes leave a running timer alone, as ApplyBar reads the newest position when it fires.
    m_barTimer.start(static_cast<int>(kRepaintMs - m_lastApplied.elapsed()));
  }
}

void CWorkingDlg::ApplyBar() {
  m_barTimer.stop();
  m_lastApplied.start();
  // QProgressBar holds ints: large ranges (sizes of big files) are shown scaled.
  const long long span = m_nHigh - m_nLow;
  // The + 1 keeps the divisor at least 1 and the quotient within int: a span of 5,000,000,000
  // gives scale 3 and a bar range of 1,666,666,666.
  const long long scale = span / INT_MAX + 1;
  m_pBar->setRange(0, static_cast<int>(span / scale));
  m_pBar->setValue(static_cast<int>((m_nPos - m_nLow) / scale));
}

void CWorkingDlg::setVisible(bool visible) {
  // Shown or hidden by the program: that wins over a step aside. Hidden while it stood
  // aside, it gets no hide event of its own.
  if (!m_bStepping && m_bSetAside) {
    m_bSetAside = false;
    if (!visible) Forget();
  }
  CFerrowDialog::setVisible(visible);
}

void CWorkingDlg::hideEvent(QHideEvent* event) {
  if (!m_bSetAside) Forget();
  CFerrowDialog::hideEvent(event);
}

void CWorkingDlg::Forget() {
  m_pActivity->clear();
  m_pRate->clear();
  m_nPos = m_nLow;
  UpdateBar();
}

bool CWorkingDlg::event(QEvent* event) {
  const bool blocked = event->type() == QEvent::WindowBlocked;
  if ((blocked && isVisible()) || (event->type() == QEvent::WindowUnblocked && m_bSetAside)) {
    // Both flags must be set before setVisible: m_bStepping stops it from dropping the step aside,
    // and m_bSetAside tells hideEvent to keep the texts.
    m_bStepping = true;
    m_bSetAside = blocked;
    setVisible(!blocked);
    m_bStepping = false;
  }
  return CFerrowDialog::event(event);
}

void CWorkingDlg::reject() {
  // The base reject is not called, as it would hide the window.
  Q_EMIT CancelRequested();
}
