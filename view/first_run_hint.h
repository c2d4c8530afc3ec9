// What an empty profile folder says to a newcomer: there are no connections yet, and the two
// ways to make one. It lies over the list while the list shows the profile folder with no
// profile in it, and hides itself as soon as there is one.
#pragma once

#include <QFrame>
#include <functional>

class CEntryModel;
class QPushButton;

class CFirstRunHint : public QFrame {
  Q_OBJECT
 public:
  // over: the widget it covers (kept to its size); run: carries out a command id.
  CFirstRunHint(QWidget* over, CEntryModel& model, std::function<void(int)> run);

  QPushButton* WizardButton() const { return m_pWizard; }
  QPushButton* OpenButton() const { return m_pOpen; }
  // Shows or hides the hint as the list now is.
  void Update();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  CEntryModel& m_model;
  QPushButton* m_pWizard = nullptr;
  QPushButton* m_pOpen = nullptr;
};
