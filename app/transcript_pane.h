// The transcript: every command sent and reply received, with the status texts between them,
// each line with its time. It lies below the list (View > Transcript), keeps only the newest
// lines, and lets a person select and copy what went on when something failed.
#pragma once

#include <QDockWidget>
#include <QString>
#include <deque>

class QPlainTextEdit;

class CTranscriptPane : public QDockWidget {
  Q_OBJECT
 public:
  enum class Kind { Sent, Received, Status };
  // Lines kept; older ones are dropped as new ones come.
  static constexpr int kMaxLines = 5000;

  explicit CTranscriptPane(QWidget* parent = nullptr);

  void Add(Kind kind, const QString& text);
  // The lines kept, oldest first, one per line; shown or not.
  QString PlainText() const;
  std::size_t LineCount() const { return m_lines.size(); }
  // The text box: it holds the lines only while the pane is shown.
  QPlainTextEdit* Text() const { return m_pText; }

 Q_SIGNALS:
  // Its own close button was clicked (hiding it with its window is no such thing).
  void ClosedByUser();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A text box lays out every line it holds and keeps that layout (hundreds of bytes to
  // kilobytes a line): the hidden pane keeps only the plain lines, and the box is filled when
  // the pane is shown and emptied when it is hidden.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QPlainTextEdit* m_pText = nullptr;
  std::deque<QString> m_lines;
  bool m_bShown = false;
};
