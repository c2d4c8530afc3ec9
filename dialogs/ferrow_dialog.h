// Base of Ferrow's dialogs: closing returns the id of the button that closed it, 1 for the
// OK-like button and 2 for Cancel; Escape and the window's close box count as Cancel. Every
// control that has an id carries it as its objectName ("1063"), so tests and callers find it.
#pragma once

#include <QDialog>
#include <QString>
#include <initializer_list>
#include <string>

class QBoxLayout;
class QHBoxLayout;
class QPushButton;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class CFerrowDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CFerrowDialog(int resourceId, QWidget* parent = nullptr);

  int ResourceId() const { return m_nResourceId; }
  // Runs the dialog modally: IDOK or IDCANCEL.
  int DoModal() { return exec(); }

  void accept() override { done(IDOK); }
  void reject() override { done(IDCANCEL); }

  // Moves the window to the middle of its screen.
  void CenterOnScreen();

 protected:
  // A push button with the id as its objectName.
  QPushButton* MakeButton(const QString& text, int id, bool isDefault = false);
  // "Continue" (1, the default) and "Cancel" (2), wired to accept and reject: a column beside
  // the dialog's fields (Qt::Vertical) or a right-aligned row under them.
  QBoxLayout* ContinueCancelButtons(Qt::Orientation orientation);
  // A row of buttons, right-aligned or centred.
  static QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons, bool centred);

 private:
  int m_nResourceId;
};

// Names cross into Qt only for display: bytes that are not UTF-8 show as replacement marks.
inline QString DisplayText(const std::string& bytes) {
  return QString::fromStdString(bytes);
}
