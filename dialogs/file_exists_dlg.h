// Dialog 267 "File Exists": what to do with an upload whose name the remote folder already
// lists. Opens with "Rename" chosen every time; "Continue" refuses a Rename whose new name is
// empty or still contains the old one (the message box says so and the dialog stays open).
#pragma once

#include <string>

#include "dialogs/ferrow_dialog.h"

class QLineEdit;

class CFileExistsDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  static constexpr int kRename = 1023;
  static constexpr int kAppend = 1024;
  static constexpr int kOverwrite = 1025;

  explicit CFileExistsDlg(const std::string& fileName, QWidget* parent = nullptr);

  int Choice() const { return m_nChoice; }  // kRename, kAppend or kOverwrite
  // The name field: the bytes given at opening while the field is unchanged, else UTF-8.
  std::string FileName() const;

  void accept() override;

 private:
  std::string m_strOriginal;
  QString m_strShown;
  QLineEdit* m_pName;
  int m_nChoice = kRename;
};
