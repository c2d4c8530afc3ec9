// The first three pages of the Preferences sheet. Check boxes and radio buttons change
// PROGRAM_SETTINGS the moment they are clicked; the texts are taken by OnOK when the sheet is
// saved. Each page is filled from the settings when it is built.
#pragma once

#include <QWidget>
#include <string>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QSpinBox;

// "Treat links as": "D" (Folder) or "F" (File), held for the program run; nothing reads it.
std::string& LinkMode();

// "Program Option" (dialog 234).
class CPrgOpt : public QWidget {
  Q_OBJECT
 public:
  explicit CPrgOpt(QWidget* parent = nullptr);
  // False, with the message box shown and the field focused, while "Retry Count:" holds no
  // whole number.
  bool Validate();
  void OnOK();

 private:
  QLineEdit* m_pEmail;
  QLineEdit* m_pRecv;
  QLineEdit* m_pSend;
  QLineEdit* m_pPort;
  QLineEdit* m_pRetry;
};

// "Tranfer Options" (dialog 172).
class CTransOpt : public QWidget {
  Q_OBJECT
 public:
  explicit CTransOpt(QWidget* parent = nullptr);
  void OnOK();

 private:
  QButtonGroup* m_pModes;
  QButtonGroup* m_pLinks;
  QLineEdit* m_pDownload;
  QLineEdit* m_pLogFile;
  QSpinBox* m_pKeepAlive;
};

// "Display Options" (dialog 271).
class CDisplayOpt : public QWidget {
  Q_OBJECT
 public:
  explicit CDisplayOpt(QWidget* parent = nullptr);

 private:
  QButtonGroup* m_pViews;
};
