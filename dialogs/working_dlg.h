// Dialog 187 "Working...": the modeless progress window of transfers and listings. One
// instance lives from start-up to exit and is only shown and hidden. "Cancel" (and the close
// box) asks the running operation to stop and does nothing else: the window stays until the
// caller hides it.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <string>

#include "dialogs/ferrow_dialog.h"

class CAnimationWidget;
class QLineEdit;
class QProgressBar;

class CWorkingDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  explicit CWorkingDlg(QWidget* parent = nullptr);

  void SetActivity(const std::string& text);  // 1129
  void SetRate(const std::string& text);      // 1130
  void SetCaption(const std::string& text);
  // Progress bar 1128. Positions are those of the caller; the bar scales them when they
  // exceed what it can hold.
  void SetRange(long long low, long long high);
  void SetPos(long long pos);
  // One step (of 1); past the upper end the bar starts again from the lower one.
  void StepIt();
  long long Pos() const { return m_nPos; }
  long long RangeLow() const { return m_nLow; }
  long long RangeHigh() const { return m_nHigh; }

  CAnimationWidget* Animation() const { return m_pAnimation; }
  QProgressBar* ProgressBar() const { return m_pBar; }

  void reject() override;  // "Cancel", Escape, close box

  void setVisible(bool visible) override;

 protected:
  // Hidden, it forgets the operation: the next one must not show its texts meanwhile.
  void hideEvent(QHideEvent* event) override;
  // A question of the program (a modal dialog) is no transfer: the window steps aside while
  // it is open and comes back with its texts once it is answered.
  bool event(QEvent* event) override;

 Q_SIGNALS:
  void CancelRequested();

 private:
  // The bar follows the position at most every kRepaintMs while it is shown: it repaints
  // itself at once on every change, which a transfer of small blocks or files paid per block.
  static constexpr int kRepaintMs = 200;
  void UpdateBar();
  void ApplyBar();
  void Forget();

  CAnimationWidget* m_pAnimation;
  QLineEdit* m_pActivity;
  QLineEdit* m_pRate;
  QProgressBar* m_pBar;
  long long m_nLow = 0;
  long long m_nHigh = 100;
  long long m_nPos = 0;
  bool m_bSetAside = false;  // hidden for a modal dialog, to come back after it
  bool m_bStepping = false;  // the window itself hides or shows
  QElapsedTimer m_lastApplied;
  QTimer m_barTimer;
};
