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
  // The text widget, holding every kept line.
  QPlainTextEdit* Text();

 Q_SIGNALS:
  // Its own close button was clicked (hiding it with its window is no such thing).
  void ClosedByUser();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Puts the lines the widget does not hold yet into it, in one edit.
  void Fill();

  QPlainTextEdit* m_pText = nullptr;
  // The kept lines; the last m_nUnfilled of them are not in the widget yet. A hidden pane
  // only keeps lines: laying out text nobody sees cost a busy transfer half its time.
  std::deque<QString> m_lines;
  std::size_t m_nUnfilled = 0;
  QTimer m_fillTimer;
};
