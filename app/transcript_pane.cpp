/*
 * Shows a session log in a dock pane: Add stamps each entry with time and direction, and follows
 * the newest line only while the view already stands at the bottom.
 */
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
  // Counts entries, since Add puts each one in a single block.
  m_pText->setMaximumBlockCount(kMaxLines);
  m_pText->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_pText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setWidget(m_pText);
}

void CTranscriptPane::closeEvent(QCloseEvent* event) {
  QDockWidget::closeEvent(event);
  // Qt hides the pane only after this handler returns, so a directly connected slot still finds it
  // visible.
  Q_EMIT ClosedByUser();
}

void CTranscriptPane::Add(Kind kind, const QString& text) {
  const char* mark = kind == Kind::Sent ? "> " : kind == Kind::Received ? "< " : "  ";
  QScrollBar* bar = m_pText->verticalScrollBar();
  // Taken before the append, which can raise the maximum; an unfilled pane has 0 == 0 and follows.
  const bool atEnd = bar->value() == bar->maximum();
  // One line per entry: a text with line breaks of its own would pass for several.
  QString line = text;
  // CR LF becomes two spaces.
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  m_pText->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) +
                           QLatin1String(mark) + line);
  // Someone reading further up keeps their place.
  if (!atEnd) return;
  bar->setValue(bar->maximum());
}
