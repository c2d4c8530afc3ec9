// CNextFileErrorDlg: the batch's file error prompt (dialog 268, "Error:"). It shows the message
// and "To process next file click on continue." read-only, with "Continue" and "Cancel".
// exec() is QDialog::Accepted only for "Continue"; every other way of closing is "Cancel".
#pragma once

#include <QDialog>
#include <string>

class QPlainTextEdit;

class CNextFileErrorDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CNextFileErrorDlg(const std::string& message, QWidget* parent = nullptr);

  QPlainTextEdit* MessageEdit() const { return m_pText; }  // control 1126

 private:
  QPlainTextEdit* m_pText;
};

// Runs the prompt modally: true for "Continue".
bool AskNextFile(QWidget* parent, const std::string& message);
