// Dialog 179 "Connecting ": the modeless window of the connection sequence. One instance lives
// from start-up to exit. "Cancel" only hides it; the connection attempt goes on.
#pragma once

#include <string>

#include "dialogs/ferrow_dialog.h"

class CAnimationWidget;

class CConnectingDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  explicit CConnectingDlg(QWidget* parent = nullptr);

  void SetCaption(const std::string& text);
  CAnimationWidget* Animation() const { return m_pAnimation; }

  void reject() override { hide(); }

 private:
  CAnimationWidget* m_pAnimation;
};
