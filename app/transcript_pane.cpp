#include "app/transcript_pane.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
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
}

void CTranscriptPane::closeEvent(QCloseEvent* event) {
  QDockWidget::closeEvent(event);
  Q_EMIT ClosedByUser();
}

void CTranscriptPane::showEvent(QShowEvent* event) {
  QDockWidget::showEvent(event);
  if (m_bShown) return;
  m_bShown = true;
  m_pText->setPlainText(PlainText());
  m_pText->verticalScrollBar()->setValue(m_pText->verticalScrollBar()->maximum());
}

void CTranscriptPane::hideEvent(QHideEvent* event) {
  QDockWidget::hideEvent(event);
  // Hidden with its window (minimised) it may come back at once: only a pane of its own hidden
  // gives its text box up.
  if (!isHidden()) return;
  m_bShown = false;
  m_pText->clear();
}

QString CTranscriptPane::PlainText() const {
  QString text;
  for (const QString& line : m_lines) {
    if (!text.isEmpty()) text += QLatin1Char('\n');
    text += line;
  }
  return text;
}

void CTranscriptPane::Add(Kind kind, const QString& text) {
  const char* mark = kind == Kind::Sent ? "> " : kind == Kind::Received ? "< " : "  ";
  // One line per entry: a text with line breaks of its own would pass for several.
  QString line = text;
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  line.prepend(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) +
               QLatin1String(mark));
  m_lines.push_back(line);
  while (m_lines.size() > static_cast<std::size_t>(kMaxLines)) m_lines.pop_front();
  if (!m_bShown) return;
  QScrollBar* bar = m_pText->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  m_pText->appendPlainText(line);
  // Someone reading further up keeps their place.
  if (!atEnd) return;
  bar->setValue(bar->maximum());
}
