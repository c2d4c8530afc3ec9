// File types and icons on the desktop database, with the offscreen platform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QImageWriter>
#include <QMimeDatabase>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/settings.h"
#include "listing/file_types.h"
#include "tests/listing/pe_builder.h"

namespace fs = std::filesystem;

namespace {

// One application for the whole run, and a desktop of our own: a viewer registered as the
// default for plain text, so the open command does not depend on the machine.
class DesktopEnvironment : public ::testing::Environment {
 public:
  // Writes the desktop files first, then sets the variables, and only then builds QApplication,
  // since Qt picks its platform while the application is constructed and GLib keeps the XDG
  // folders from its first lookup. The zero passed for QT_QPA_PLATFORM keeps a platform already
  // chosen outside the test.
  void SetUp() override {
    // The process id keeps two runs at the same time out of each other's folder.
    root = fs::temp_directory_path() / ("ferrow_types_" + std::to_string(::getpid()));
    fs::create_directories(root / "data/applications");
    fs::create_directories(root / "config");
    // GIO only offers programs that exist.
    viewer = (root / "ferrow-test-viewer").string();
    std::ofstream(viewer) << "#!/bin/sh\n";
    // GIO also skips a program it may not execute, so the script needs its execute bit.
    fs::permissions(viewer, fs::perms::owner_all);
    // The quoted title with a blank and the codes %f and %i are there for
    // RegisteredProgramGetsTheFile, which compares this Exec text word for word and then split
    // into arguments.
    std::ofstream(root / "data/applications/ferrow-test-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Ferrow Test Viewer\n"
        << "Exec=" << viewer << " --title \"Plain text\" %f %i\n"
        << "MimeType=text/plain;\n";
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\ntext/plain=ferrow-test-viewer.desktop\n";
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not locals of SetUp.
    static int argc = 1;
    static char name[] = "listing_ui_tests";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    // Destroyed here, while main still runs; GoogleTest frees the environment itself only at exit,
    // which is too late for a QApplication.
    app.reset();
    fs::remove_all(root);
  }
  fs::path root;
  // Full path of the script, as it stands in the Exec line.
  std::string viewer;
  std::unique_ptr<QApplication> app;
};

// Registered during static initialization, but SetUp runs only when the tests start, so root and
// viewer are empty until then. GoogleTest owns the object; this pointer must not be deleted.
DesktopEnvironment* const g_desktop =
    static_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

// QIcon has no comparison of its own, so the pixels drawn at 32x32 are compared. Two null icons
// count as the same, which is why FixedRows checks for null before calling this.
bool SameIcon(const QIcon& a, const QIcon& b) {
  return a.pixmap(32, 32).toImage() == b.pixmap(32, 32).toImage();
}

// One call of GetTypeIcon: type goes in, typeAfter is what the call must leave in the same string,
// description and icon are the expected results.
struct FixedRow {
  const char* type;
  const char* typeAfter;
  const char* description;
  int icon;
};

class FixedRows : public ::testing::TestWithParam<FixedRow> {};

TEST_P(FixedRows, GiveTheProgramsOwnIcons) {
  const FixedRow& row = GetParam();
  // Starting from "stale" proves that the description is overwritten for each row, also for the
  // empty type.
  std::string type = row.type, description = "stale";
  const QIcon icon = GetTypeIcon(type, description);
  EXPECT_EQ(type, row.typeAfter);
  EXPECT_EQ(description, row.description);
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(SameIcon(icon, ProgramIcon(row.icon)));
}

// The type comes back in upper case, so .exe and .Exe both end as .EXE; "Folder" alone keeps its
// spelling.
INSTANTIATE_TEST_SUITE_P(
    Types, FixedRows,
    ::testing::Values(FixedRow{"Folder", "Folder", "Folder", IDI_FOLDER},
                      FixedRow{".exe", ".EXE", "Application", IDI_APPLICATION_TYPE},
                      FixedRow{".Exe", ".EXE", "Application", IDI_APPLICATION_TYPE},
                      FixedRow{"", "", "Unknown", IDI_UNKNOWN_TYPE},
                      FixedRow{".zzqqxy", ".ZZQQXY", "Unknown", IDI_UNKNOWN_TYPE},
                      // Only the exact text "Folder" is a folder.
                      FixedRow{"folder", "FOLDER", "Unknown", IDI_UNKNOWN_TYPE}));

// The expected text is read from the MIME database at run time, because the comment varies with
// the language and the database installed.
TEST(TypeIcon, RegisteredTypeTakesTheMimeComment) {
  const QMimeType plain = QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain"));
  ASSERT_TRUE(plain.isValid()) << "no shared MIME database";
  std::string type = ".txt", description;
  const QIcon icon = GetTypeIcon(type, description);
  EXPECT_EQ(type, ".TXT");
  EXPECT_EQ(description, plain.comment().toStdString());
  EXPECT_FALSE(icon.isNull());
  // Without an icon theme neither name is found, and then the test cannot demand an icon that
  // differs from the unknown one.
  if (QIcon::hasThemeIcon(plain.genericIconName()) || QIcon::hasThemeIcon(plain.iconName())) {
    EXPECT_FALSE(SameIcon(icon, ProgramIcon(IDI_UNKNOWN_TYPE)));  // the desktop's own icon
  }
  // Several dots: the desktop's patterns decide (a.tar.gz is a compressed tar archive).
  type = ".tar.gz";
  // description still holds the plain text comment from the first call, so the check below also
  // shows that it is replaced.
  GetTypeIcon(type, description);
  EXPECT_EQ(description, QMimeDatabase()
                             .mimeTypeForName(QStringLiteral("application/x-compressed-tar"))
                             .comment()
                             .toStdString());
}

TEST(ProgramIcons, AllDrawingsLoad) {
  for (int id : ProgramIconOrder()) {
    const QIcon icon = ProgramIcon(id);
    ASSERT_FALSE(icon.isNull()) << id;
    EXPECT_FALSE(icon.pixmap(16, 16).isNull());
    EXPECT_FALSE(icon.pixmap(32, 32).isNull());
  }
  // An id without a drawing gives a null icon, not a substitute.
  EXPECT_TRUE(ProgramIcon(999).isNull());
}

// ---- Icon references ----------------------------------------------------------------------

class IconRefs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = g_desktop->root / "icons";
    fs::create_directories(dir);
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ico = (dir / "red.ico").string();
    ASSERT_TRUE(QImageWriter(QString::fromStdString(ico), "ico").write(image));
    std::ofstream(dir / "notes.txt") << "not an icon";
    // The settings are shared by the whole process, so a full copy is kept and TearDown puts it
    // back for the tests that follow.
    saved = ProgramSettings();
    // Lets references without a folder, such as red.ico,0 and tool.exe,1, be found in the test's
    // own folder.
    ProgramSettings().strProgramDir = dir.string() + "/";
  }
  void TearDown() override { ProgramSettings() = saved; }

  fs::path dir;
  std::string ico;
  PROGRAM_SETTINGS saved;
};

// The number after the comma is a position, not an icon id: 2 gives IDI_FOLDER and 3 gives
// IDI_PROFILE. The program is known by its file name alone, in any letter case and behind either
// kind of slash, and none of these files exists. Positions 5 and -1 give a null icon.
TEST_F(IconRefs, FerrowProgramFileNamesOwnIcons) {
  EXPECT_TRUE(SameIcon(LoadIconRef("Ferrow.exe,0"), ProgramIcon(128)));
  EXPECT_TRUE(SameIcon(LoadIconRef("C:\\Apps\\FERROW.EXE,3"), ProgramIcon(IDI_PROFILE)));
  EXPECT_TRUE(SameIcon(LoadIconRef("/opt/ferrow/ferrow.exe,2"), ProgramIcon(IDI_FOLDER)));
  EXPECT_TRUE(SameIcon(LoadIconRef("ferrow.exe"), ProgramIcon(128)));
  EXPECT_TRUE(LoadIconRef("Ferrow.exe,5").isNull());
  EXPECT_TRUE(LoadIconRef("Ferrow.exe,-1").isNull());
}

TEST_F(IconRefs, IcoFilesGiveTheirOneIcon) {
  const QIcon icon = LoadIconRef(ico + ",0");
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::red));
  EXPECT_FALSE(LoadIconRef(ico).isNull());          // no comma: icon 0
  EXPECT_FALSE(LoadIconRef("red.ico,0").isNull());  // found in the program's folder
  // An .ico file counts as one icon, so position 1 is already past the end.
  EXPECT_TRUE(LoadIconRef(ico + ",1").isNull());
}

// The outer list holds icon groups, the inner ones their images as size and ARGB colour: group 0
// is green in two sizes, group 1 is red in one. The number in the reference picks a group; if it
// counted images, position 1 would be the green 32-pixel one and not red.
TEST_F(IconRefs, ProgramFilesGiveTheirIconGroups) {
  const std::string exe = (dir / "tool.exe").string();
  std::ofstream(exe, std::ios::binary)
      << petest::BuildPe({{{16, 0xFF00FF00}, {32, 0xFF00FF00}}, {{32, 0xFFFF0000}}});
  const QIcon first = LoadIconRef(exe + ",0");
  ASSERT_FALSE(first.isNull());
  EXPECT_EQ(first.pixmap(32, 32).toImage().pixelColor(8, 8), QColor(Qt::green));
  EXPECT_EQ(first.availableSizes().size(), 2);
  const QIcon second = LoadIconRef("tool.exe,1");  // in the program's folder
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(second.pixmap(32, 32).toImage().pixelColor(8, 8), QColor(Qt::red));
  EXPECT_TRUE(LoadIconRef(exe + ",2").isNull());
}

// An empty name, an empty reference, a text file and a missing file all give a null icon. The last
// name must be treated as plain text, since a printf format would act on its %s and %n.
TEST_F(IconRefs, NothingToLoad) {
  for (const std::string& ref : {std::string(",3"), std::string(""), (dir / "notes.txt").string(),
                                 (dir / "missing.ico").string() + ",0", std::string("%s%n,0")}) {
    EXPECT_TRUE(LoadIconRef(ref).isNull()) << ref;
  }
}

// ---- Image lists and the fill -------------------------------------------------------------

TEST(FileTypesImages, FillSharesOneImagePerType) {
  CListHelper helper;
  CFileTypes images;
  helper.SetTypeIcons(&images);
  std::vector<FTP_ENTRY> entries(5);
  entries[0].szName = "a.txt";
  entries[0].szType = ".txt";
  entries[1].szName = "pub";
  entries[1].szType = "Folder";
  entries[2].szName = "b.txt";
  entries[2].szType = ".txt";
  entries[3].szName = "README";
  entries[3].szType = ".unk";
  entries[4].szName = "c.zzqqxy";
  entries[4].szType = ".zzqqxy";
  helper.SetRows(ListTable::Remote, std::move(entries));

  // Needs the rows and the type icons set above; it works out type name and image index for each
  // remote row.
  helper.FillRemoteTypes();

  // Five rows hold four types, as .txt occurs twice. The types .unk and .zzqqxy are both Unknown
  // but still get an image each, because images are shared by type and not by drawing.
  EXPECT_EQ(images.ImageCount(), 4);
  EXPECT_EQ(helper.RowImage(ListTable::Remote, 0), helper.RowImage(ListTable::Remote, 2));
  for (int row = 0; row < 5; ++row) {
    EXPECT_FALSE(images.Image(helper.RowImage(ListTable::Remote, row)).isNull()) << row;
  }
  EXPECT_TRUE(
      SameIcon(images.Image(helper.RowImage(ListTable::Remote, 1)), ProgramIcon(IDI_FOLDER)));
  EXPECT_EQ(helper.Row(ListTable::Remote, 1).szTypeName, "Folder");
  EXPECT_EQ(helper.Row(ListTable::Remote, 3).szTypeName, "Unknown");
  EXPECT_EQ(helper.Row(ListTable::Remote, 4).szTypeName, "Unknown");
  EXPECT_TRUE(images.Image(-1).isNull());
  // With four images the valid indexes are 0 to 3.
  EXPECT_TRUE(images.Image(4).isNull());
  images.ClearImages();
  EXPECT_EQ(images.ImageCount(), 0);
}

// ---- Open commands ------------------------------------------------------------------------

TEST(OpenCommand, SplitsWithoutAShell) {
  struct Case {
    const char* line;
    bool ok;
    std::vector<std::string> args;
  };
  // Quotes and backslashes only join text and then vanish, so the second line gives three
  // arguments. Characters that mean something to a shell stay ordinary text, and an unclosed quote
  // fails the whole line.
  const Case cases[] = {
      {"vlc --started-from-file %U", true, {"vlc", "--started-from-file", "%U"}},
      {"\"my app\" 'a b' c\\ d", true, {"my app", "a b", "c d"}},
      {"gedit; rm -rf /", true, {"gedit;", "rm", "-rf", "/"}},
      {"$(reboot) `id`", true, {"$(reboot)", "`id`"}},
      {"viewer \"open", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    EXPECT_EQ(SplitCommandLine(c.line, args), c.ok) << c.line;
    // After a failure the contents of args are left open, so nothing may rely on them.
    if (c.ok) {
      EXPECT_EQ(args, c.args) << c.line;
    }
  }
}

TEST(OpenCommand, FieldCodesBecomeTheFileAsOneArgument) {
  using Args = std::vector<std::string>;
  // Blanks and a semicolon in the name would fall apart into several commands in a shell; here the
  // name must stay one argument.
  const std::string file = "/home/ann/my notes; rm -rf ~.txt";
  EXPECT_EQ(CommandArgumentsFor("gedit %U", file),
            (Args{"gedit", "file:///home/ann/my%20notes%3B%20rm%20-rf%20~.txt"}));
  // The byte E9 alone is not valid UTF-8; the URL escapes the raw byte, so the name still leads
  // back to the same file.
  EXPECT_EQ(CommandArgumentsFor("open %u", "/tmp/caf\xe9"), (Args{"open", "file:///tmp/caf%E9"}));
  // The file is passed once although both %f and %F ask for it; %i disappears, and %c leaves just
  // the text before it.
  EXPECT_EQ(CommandArgumentsFor("viewer %f %F %i --name=%c", file),
            (Args{"viewer", file, "--name="}));
  // A command without a file code gets the file added at the end.
  EXPECT_EQ(CommandArgumentsFor("viewer", file), (Args{"viewer", file}));
  EXPECT_EQ(CommandArgumentsFor("printf 100%% %f", file), (Args{"printf", "100%", file}));
  // Never spliced into a script or an option text.
  EXPECT_EQ(CommandArgumentsFor("sh -c \"cat %f\"", file), (Args{"sh", "-c", "cat ", file}));
  // A code inside a longer argument is cut out and the file follows as an argument of its own, so
  // "--file=%f" becomes "--file=" and then the name.
  EXPECT_EQ(CommandArgumentsFor("viewer --file=%f", file), (Args{"viewer", "--file=", file}));
  // An empty list means there is nothing to run, for an empty command as for one that cannot be
  // split.
  EXPECT_TRUE(CommandArgumentsFor("", file).empty());
  EXPECT_TRUE(CommandArgumentsFor("viewer 'open", file).empty());
}

TEST(OpenCommand, RegisteredProgramGetsTheFile) {
  const std::string& viewer = g_desktop->viewer;
  // This is the raw Exec text with its codes still in place; OpenCommandArguments below splits it
  // and fills them in.
  EXPECT_EQ(TypeOpenCommandLine(".TXT"), viewer + " --title \"Plain text\" %f %i");
  EXPECT_EQ(OpenCommandArguments(".txt", "/tmp/my notes.txt"),
            (std::vector<std::string>{viewer, "--title", "Plain text", "/tmp/my notes.txt"}));
  EXPECT_EQ(TypeOpenCommandLine(".zzqqxy"), "");
  EXPECT_TRUE(OpenCommandArguments(".zzqqxy", "/tmp/x.zzqqxy").empty());
  EXPECT_TRUE(OpenCommandArguments("", "/tmp/x").empty());
}

}  // namespace
