// CIconSelectDlg: "Icon Selection" (dialog 250) shows every icon of a file (an icon reference
// "file,i" for i = 0, 1, ... until one gives none) and lets the user pick one. "Browse" picks
// another file.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "dialogs/ferrow_dialog.h"

class QLineEdit;
class QListWidget;

class CIconSelectDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  explicit CIconSelectDlg(const std::string& file, QWidget* parent = nullptr);

  // Fills the list with the icons of file and shows the file; the number of icons.
  int LoadFile(const std::string& file);
  // The file shown in "File Name:".
  std::string FileName() const;
  // The selected item while open; after closing, the index recorded then (-1: none).
  int SelectedIndex() const;
  QListWidget* IconList() const { return m_pList; }

  // "Browse" asks this for a file; empty means Cancel. The default is the platform's
  // file-open dialog in the program's folder.
  using FileChooser = std::function<std::string(QWidget* parent)>;
  void SetFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

  void done(int result) override;

 private:
  void OnBrowse();

  std::string m_strFile;
  int m_nIndex = -1;
  bool m_bClosed = false;
  FileChooser m_chooser;
  QLineEdit* m_pFile;
  QListWidget* m_pList;
};
