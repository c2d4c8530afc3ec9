// Dialog 267 "File Exists": what to do with an upload whose name the remote folder already
// lists, or with a download whose name the local folder already holds. Opens with "Rename"
// chosen every time; "Continue" refuses a Rename whose new name is empty or still contains the
// old one (the message box says so and the dialog stays open).
//
// The download form offers Rename, OverWrite Existing and Skip, and for a download of several
// files "for all", which answers the same for the files still to come.
#pragma once

#include <string>

#include "dialogs/ferrow_dialog.h"

class QCheckBox;
class QLineEdit;

class CFileExistsDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  static constexpr int kRename = 1023;
  static constexpr int kAppend = 1024;
  static constexpr int kOverwrite = 1025;
  static constexpr int kSkip = 1026;
  static constexpr int kForAll = 1028;  // the "for all" check box

  // Where the file exists: on the server (an upload) or on this machine (a download).
  enum class Side { Remote, Local };

  explicit CFileExistsDlg(const std::string& fileName, QWidget* parent = nullptr);
  CFileExistsDlg(const std::string& fileName, Side side, bool offerForAll,
                 QWidget* parent = nullptr);

  int Choice() const { return m_nChoice; }  // kRename, kAppend, kOverwrite or kSkip
  bool ForAll() const;
  // The name field: the bytes given at opening while the field is unchanged, else UTF-8.
  std::string FileName() const;

  void accept() override;

 private:
  std::string m_strOriginal;
  QString m_strShown;
  QLineEdit* m_pName;
  QCheckBox* m_pForAll = nullptr;
  int m_nChoice = kRename;
};
