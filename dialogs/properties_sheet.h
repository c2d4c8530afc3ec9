// CFerrowSheet: a property sheet as Qt's tab dialog example builds one: pages in a QTabWidget
// over a row of OK, Cancel and (optionally) Apply buttons. The pages own their fields; the
// sheet only runs the apply step its owner gives it when OK or Apply is pressed.
//
// DoModal returns IDOK or IDCANCEL like Ferrow's other dialogs. Buttons carry their ids as
// objectName: "1" OK, "2" Cancel, "12321" Apply.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "dialogs/ferrow_dialog.h"

class QCheckBox;
class QFormLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

inline constexpr int ID_APPLY_NOW = 12321;

class CFerrowSheet : public QDialog {
  Q_OBJECT
 public:
  CFerrowSheet(const QString& caption, bool withApply, QWidget* parent = nullptr);

  void AddPage(QWidget* page, const QString& tab);
  QTabWidget* Tabs() const { return m_pTabs; }
  QPushButton* OkButton() const { return m_pOk; }
  QPushButton* CancelButton() const { return m_pCancel; }
  QPushButton* ApplyButton() const { return m_pApply; }  // nullptr without Apply

  // Run on OK and on Apply; false keeps the sheet open (a page refused its values).
  void SetApplyHandler(std::function<bool()> apply) { m_apply = std::move(apply); }
  // A page changed: enables Apply until the next apply.
  void SetModified(bool modified);

  int DoModal();
  void accept() override;
  void reject() override { done(IDCANCEL); }

 private:
  QTabWidget* m_pTabs;
  QPushButton* m_pOk;
  QPushButton* m_pCancel;
  QPushButton* m_pApply = nullptr;
  std::function<bool()> m_apply;
};

// Controls of the pages, each with its id as objectName.
QLineEdit* MakeEdit(int id, QWidget* parent);
// An edit with its label as a row of form (the label's mnemonic goes to the edit).
QLineEdit* AddEditRow(QFormLayout* form, const QString& label, int id, QWidget* parent);
// The edit's text as bytes; an untouched edit gives back the bytes it was filled with, so texts
// that are not UTF-8 survive a sheet that changed other fields.
std::string EditBytes(const QLineEdit* edit, const std::string& original);
QCheckBox* MakeCheck(const QString& text, int id, QWidget* parent);
QRadioButton* MakeRadio(const QString& text, int id, QWidget* parent);
