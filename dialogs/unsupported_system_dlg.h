// Dialog 269 "System Not Supported.": offers to send the report of a server type Ferrow does
// not know. Nothing is sent unless the user presses "OK".
#pragma once

#include <string>

#include "dialogs/ferrow_dialog.h"

class CUnsupportedSystemDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  explicit CUnsupportedSystemDlg(const std::string& message, QWidget* parent = nullptr);
};
