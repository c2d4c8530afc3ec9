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
  connect(&m_fillTimer, &QTimer::timeout, this, [this] {
    if (isVisible()) Fill();
  });
}

void CTranscriptPane::closeEvent(QCloseEvent* event) {
  QDockWidget::closeEvent(event);
  Q_EMIT ClosedByUser();
}

void CTranscriptPane::showEvent(QShowEvent* event) {
  QDockWidget::showEvent(event);
  Fill();
}

void CTranscriptPane::Add(Kind kind, const QString& text) {
  const char* mark = kind == Kind::Sent ? "> " : kind == Kind::Received ? "< " : "  ";
  // One line per entry: a text with line breaks of its own would pass for several.
  QString line = text;
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  m_lines.push_back(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) +
                    QLatin1String(mark) + line);
  ++m_nUnfilled;
  while (m_lines.size() > static_cast<std::size_t>(kMaxLines)) m_lines.pop_front();
  if (isVisible() && !m_fillTimer.isActive()) m_fillTimer.start();
}

QPlainTextEdit* CTranscriptPane::Text() {
  Fill();
  return m_pText;
}

void CTranscriptPane::Fill() {
  if (m_nUnfilled == 0) return;
  QScrollBar* bar = m_pText->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  const bool whole = m_nUnfilled >= m_lines.size();
  QStringList batch;
  batch.reserve(static_cast<int>(std::min(m_nUnfilled, m_lines.size())));
  for (auto it = whole ? m_lines.begin() : m_lines.end() - static_cast<long>(m_nUnfilled);
       it != m_lines.end(); ++it)
    batch << *it;
  m_nUnfilled = 0;
  const QString text = batch.join(QLatin1Char('\n'));
  if (whole)
    m_pText->setPlainText(text);
  else
    m_pText->appendPlainText(text);
  // Someone reading further up keeps their place.
  if (!atEnd && !whole) return;
  bar->setValue(bar->maximum());
}
