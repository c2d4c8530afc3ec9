// The small dialogs the view's commands open: Find (sheet "Find:" with its one page), Disconnect
// (sheet "Disconnect ?"), Transfer Mode 274, Create Folder 263, Change Directory 160 and
// Delete 165. Each runs modally for one command and returns the id of the button that closed
// it: 1 for the OK-like button, 2 for Cancel or the close box, and 6 for "Yes To All".
//
// Texts the user types leave a dialog as UTF-8; names shown in a dialog are the bytes of the
// record, shown through DisplayText.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dialogs/ferrow_dialog.h"

class QButtonGroup;
class QLineEdit;
class QTabWidget;

inline constexpr int IDYESTOALL = 6;

// A property sheet with one page and the sheet's OK and Cancel buttons.
class CCommandSheet : public CFerrowDialog {
  Q_OBJECT
 public:
  CCommandSheet(int pageId, const QString& caption, const QString& pageTitle,
                QWidget* parent = nullptr);
  QWidget* Page() const { return m_pPage; }

 private:
  QWidget* m_pPage;
};

// The first item after `last` (wrapping to the top) whose text begins with `text`, letter case
// ignored; -1 when none does (or text is empty).
int FindNextItem(const std::vector<QString>& items, const QString& text, int last);

// "Find:" with the CSearch page 276: edit 1171 and the default button 1173 "Find". Each "Find"
// searches the list through the two callbacks and stays open for the next search.
class CSearchSheet : public CCommandSheet {
  Q_OBJECT
 public:
  // items: the texts of the list in display order; highlight: select, focus and show an item.
  CSearchSheet(std::function<std::vector<QString>()> items, std::function<void(int)> highlight,
               QWidget* parent = nullptr);
  void OnFind();
  int LastFound() const { return m_nLastFound; }

 private:
  std::function<std::vector<QString>()> m_items;
  std::function<void(int)> m_highlight;
  QLineEdit* m_pText;
  int m_nLastFound = -1;
};

// "Disconnect ?" with the CDisConnect page 144: "Disconnect from " and the host in the read-only
// edit 1061. OK: disconnect.
class CDisconnectSheet : public CCommandSheet {
  Q_OBJECT
 public:
  explicit CDisconnectSheet(const std::string& host, QWidget* parent = nullptr);
};

// 274 "Transfer Mode": radios 1135 Auto Detect, 1136 Binary, 1137 ASCII, 1139 L8, 1138 Prompt.
// A click sets cTransferMode and strTransMode at once; Cancel puts both back.
class CTransferModeDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  explicit CTransferModeDlg(QWidget* parent = nullptr);
  void reject() override;

 private:
  char m_cOldMode;
  std::string m_strOldMode;
  QButtonGroup* m_pGroup;
};

// 263 "Create Folder/Directory": field 1063, buttons "Create " (1) and "Cancel" (2).
class CCreateFolderDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  explicit CCreateFolderDlg(const QString& name, QWidget* parent = nullptr);
  std::string Name() const;

 private:
  QLineEdit* m_pName;
};

// 160 "Change Directory": field 1051 (empty, at most 255 characters), OK and Cancel.
class CChangeDirDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  explicit CChangeDirDlg(QWidget* parent = nullptr);
  std::string Path() const;

 private:
  QLineEdit* m_pPath;
};

// 165 "Delete ?": the question in the read-only field 1067; "Yes" (1, default), "NO" (2) and
// "Yes To All" (6).
class CDeleteDlg : public CFerrowDialog {
  Q_OBJECT
 public:
  explicit CDeleteDlg(const std::string& question, QWidget* parent = nullptr);
};

// Ferrow's help window: the help document ferrow.hlp (HTML) in a browser window. One window,
// raised again when it is already open.
void ShowHelpTopics(QWidget* parent);
// The help document's text: ferrow.hlp beside the program when there is one, else the copy
// built into the program.
QString HelpDocument();
