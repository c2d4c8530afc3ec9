// File types and icons on the desktop: type names and icons from the shared MIME database
// (QMimeDatabase and the icon theme), Ferrow's own icons from its resources, icon references
// ("file,index"), and the program registered to open a type (GIO).
#pragma once

#include <QIcon>
#include <string>
#include <vector>

#include "listing/list_helper.h"

// One of Ferrow's own icons: 128 (the program), 313 application, 314 folder, 315 connection
// profile, 322 unknown type. A null icon for any other number.
QIcon ProgramIcon(int iconId);
// Ferrow's own icons in the order an icon reference "Ferrow.exe,N" counts them.
const std::vector<int>& ProgramIconOrder();

// The icon and type name of a type: "Folder", an extension with its dot (".txt"), or empty.
// The type is turned into capitals unless it is "Folder". description receives the MIME
// type's comment for a registered extension, "Folder", "Application" for .EXE, else
// "Unknown". A registered type without a theme icon takes Ferrow's unknown-type icon. Null
// when one of the program's own icons cannot be loaded (description then unchanged).
QIcon GetTypeIcon(std::string& type, std::string& description);

// The icon named by an icon reference: the text before the first comma names the file, the
// decimal number after it the icon (0 without a comma). "Ferrow.exe" in any case and any
// folder names Ferrow's own icons; Windows programs and libraries (.exe, .dll) give their icon
// groups; .ico files and other images Qt reads give their icon 0.
// Null when nothing stands before the comma or the file holds no such icon.
QIcon LoadIconRef(const std::string& iconRef);

// The command line of the program registered to open files of a type (".pdf"), as the
// desktop entry gives it (field codes such as %f or %U included); empty when none.
std::string TypeOpenCommandLine(const std::string& type);
// The arguments that open localFile with the program registered for its type (empty when
// none is registered or its command line cannot be split); see CommandArgumentsFor.
std::vector<std::string> OpenCommandArguments(const std::string& type,
                                              const std::string& localFile);
// A desktop command line made into arguments for one local file: split as the desktop does
// (quotes, no shell); an argument that is exactly %f or %F becomes the file, %u or %U its
// file:// URI; other field codes are dropped, also a file code inside a longer argument, so
// the name never becomes part of a command text; "%%" is "%". The file is appended when no
// argument took it.
std::vector<std::string> CommandArgumentsFor(const std::string& commandLine,
                                             const std::string& localFile);
// Splits a command line into arguments by the desktop's quoting rules; false when it is
// malformed (an open quote).
bool SplitCommandLine(const std::string& commandLine, std::vector<std::string>& args);

// The image lists of the list: one QIcon per image (it serves the large and the small size).
class CFileTypes : public ITypeIcons {
 public:
  void ClearImages() override { m_images.clear(); }
  int ImageCount() const override { return static_cast<int>(m_images.size()); }
  int AddTypeImage(std::string& type, std::string& description) override;
  int AddProgramImage(int iconId) override;
  int AddIconRefImage(const std::string& iconRef) override;

  // The image of an index; a null icon for an index out of range (such as -1).
  QIcon Image(int index) const;
  int AddImage(const QIcon& icon);  // -1 for a null icon

 private:
  std::vector<QIcon> m_images;
};
