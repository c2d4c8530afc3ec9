/*
 * Keeps the transcript in a deque of plain strings and mirrors it into a text box while the pane
 * is shown. Add stamps and stores a line, then starts a short timer; Fill moves the lines counted
 * as unfilled into the box when it fires. Showing the pane counts every kept line as unfilled, and
 * hiding it empties the box but not the deque.
 */
#include "app/transcript_pane.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTime>

CTranscriptPane::CTranscriptPane(QWidget* parent) : QDockWidget(tr("Transcript"), parent) {
  setObjectName(QStringLiteral("Transcript"));
  setFeatures(QDockWidget::DockWidgetClosable);
  setAllowedAreas(Qt::BottomDockWidgetArea);
  m_pText = new QPlainTextEdit(this);
  m_pText->setObjectName(QStringLiteral("TranscriptText"));
  m_pText->setReadOnly(true);
  m_pText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_pText->setMaximumBlockCount(kMaxLines);
  m_pText->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_pText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setWidget(m_pText);
  m_fillTimer.setSingleShot(true);
  m_fillTimer.setInterval(kFillDelayMs);
  connect(&m_fillTimer, &QTimer::timeout, this, [this] { Fill(); });
}

void CTranscriptPane::closeEvent(QCloseEvent* event) {
  QDockWidget::closeEvent(event);
  Q_EMIT ClosedByUser();
}

void CTranscriptPane::showEvent(QShowEvent* event) {
  QDockWidget::showEvent(event);
  // After a minimised window comes back the flag is still set and the box still has its lines.
  if (m_bShown) return;
  m_bShown = true;
  m_nUnfilled = m_lines.size();
  Fill();
}

void CTranscriptPane::hideEvent(QHideEvent* event) {
  QDockWidget::hideEvent(event);
  // Hidden with its window (minimised) it may come back at once: only a pane of its own hidden
  // gives its text box up.
  if (!isHidden()) return;
  // With the flag down, Add only stores lines, and the next show refills the box from the deque.
  m_bShown = false;
  m_fillTimer.stop();
  m_pText->clear();
}

QString CTranscriptPane::PlainText() const {
  QStringList lines;
  lines.reserve(static_cast<int>(m_lines.size()));
  for (const QString& line : m_lines) lines << line;
  return lines.join(QLatin1Char('\n'));
}

void CTranscriptPane::Add(Kind kind, const QString& text) {
  const char* mark = kind == Kind::Sent ? "> " : kind == Kind::Received ? "< " : "  ";
  // One line per entry: a text with line breaks of its own would pass for several.
  QString line = text;
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  line.prepend(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) +
               QLatin1String(mark));
  m_lines.push_back(std::move(line));
  while (m_lines.size() > static_cast<std::size_t>(kMaxLines)) m_lines.pop_front();
  if (!m_bShown) return;
  ++m_nUnfilled;
  // A running timer is not restarted, or a steady stream of lines would put the fill off again and
  // again.
  if (!m_fillTimer.isActive()) m_fillTimer.start();
}

QPlainTextEdit* CTranscriptPane::Text() {
  Fill();
  return m_pText;
}

void CTranscriptPane::Fill() {
  if (!m_bShown || m_nUnfilled == 0) return;
  m_fillTimer.stop();
  QScrollBar* bar = m_pText->verticalScrollBar();
  // Read before the edit, which changes the bar's maximum.
  const bool atEnd = bar->value() == bar->maximum();
  // The count can pass the lines kept: 5200 added before a fill leave 5000, and stepping back 5200
  // from the end would overrun the start.
  const bool whole = m_nUnfilled >= m_lines.size();
  QStringList batch;
  for (auto it = whole ? m_lines.begin() : m_lines.end() - static_cast<long>(m_nUnfilled);
       it != m_lines.end(); ++it)
    batch << *it;
  m_nUnfilled = 0;
  if (whole)
    m_pText->setPlainText(batch.join(QLatin1Char('\n')));
  else
    m_pText->appendPlainText(batch.join(QLatin1Char('\n')));
  // Someone reading further up keeps their place.
  if (!atEnd && !whole) return;
  bar->setValue(bar->maximum());
}
