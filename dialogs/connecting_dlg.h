// Dialog 179 "Connecting ": the modeless window of the connection sequence. One instance lives
// from start-up to exit. "Cancel" hides it and marks it cancelled (until ClearCancelled):
// the connection sequence reads that and ends the attempt and its retries.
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

  void reject() override;
  bool IsCancelled() const { return m_bCancelled; }
  void ClearCancelled() { m_bCancelled = false; }

 private:
  CAnimationWidget* m_pAnimation;
  bool m_bCancelled = false;
};
