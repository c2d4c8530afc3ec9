// The transcript: every command sent and reply received, with the status texts between them,
// each line with its time. It lies below the list (View > Transcript), keeps only the newest
// lines, and lets a person select and copy what went on when something failed.
#pragma once

#include <QDockWidget>
#include <QString>
#include <QTimer>
#include <deque>

class QPlainTextEdit;

class CTranscriptPane : public QDockWidget {
  Q_OBJECT
 public:
  enum class Kind { Sent, Received, Status };
  // Lines kept; older ones are dropped as new ones come.
  static constexpr int kMaxLines = 5000;
  // How long new lines wait to reach a shown pane, so a busy transfer fills it in batches.
  static constexpr int kFillDelayMs = 100;

  explicit CTranscriptPane(QWidget* parent = nullptr);

  void Add(Kind kind, const QString& text);
  // The lines kept, oldest first, one per line; shown or not.
  QString PlainText() const;
  std::size_t LineCount() const { return m_lines.size(); }
  // The text box: it holds the lines only while the pane is shown (all of them, once asked).
  QPlainTextEdit* Text();

 Q_SIGNALS:
  // Its own close button was clicked (hiding it with its window is no such thing).
  void ClosedByUser();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // A text box lays out every line it holds and keeps that layout (hundreds of bytes to
  // kilobytes a line), and laying out lines nobody sees cost a busy transfer half its time:
  // the hidden pane keeps only the plain lines, and the box is filled when the pane is shown
  // and emptied when it is hidden.
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Puts the lines the box does not hold yet into it, in one edit.
  void Fill();

  QPlainTextEdit* m_pText = nullptr;
  // The kept lines; the last m_nUnfilled of them are not in the box yet.
  std::deque<QString> m_lines;
  std::size_t m_nUnfilled = 0;
  bool m_bShown = false;
  QTimer m_fillTimer;
};
