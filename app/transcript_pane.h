// The transcript: every command sent and reply received, with the status texts between them,
// each line with its time. It lies below the list (View > Transcript), keeps only the newest
// lines, and lets a person select and copy what went on when something failed.
#pragma once

#include <QDockWidget>

class QPlainTextEdit;

class CTranscriptPane : public QDockWidget {
  Q_OBJECT
 public:
  enum class Kind { Sent, Received, Status };
  // Lines kept; older ones are dropped as new ones come.
  static constexpr int kMaxLines = 5000;

  explicit CTranscriptPane(QWidget* parent = nullptr);

  void Add(Kind kind, const QString& text);
  QPlainTextEdit* Text() const { return m_pText; }

 Q_SIGNALS:
  // Its own close button was clicked (hiding it with its window is no such thing).
  void ClosedByUser();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QPlainTextEdit* m_pText = nullptr;
};
