// Dialog 273: the transfer type of one file in Prompt mode. No radio is checked at opening;
// the choice is for this one transfer only (the caller keeps the stored mode).
#pragma once

#include <string>

#include "dialogs/ferrow_dialog.h"

class QRadioButton;

class CFileModeDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  explicit CFileModeDlg(const std::string& fileName, QWidget* parent = nullptr);

  // 'I', 'A' or 'L' for the radio clicked last; 0 while none was clicked.
  char SelectedMode() const { return m_cMode; }

 private:
  char m_cMode = 0;
};
