/*
 * Finds an icon and a description for a file type, loads icons named by "file,index" references,
 * and turns a desktop command line into arguments that open a local file. Type icons come from
 * three sources in turn: built-in drawings for folders, programs and empty types, then the icon
 * theme by MIME type, then the unknown-type drawing. CFileTypes puts the resulting icons in a
 * vector and hands out positions in it. The drawings and the theme search are kept in function
 * statics, so that work is shared by the whole process, and OpenCommandArguments chains MIME
 * lookup, registered program and argument building.
 */
#include "listing/file_types.h"

#include <gio/gio.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <cstdlib>
#include <map>

#include "app/settings.h"
#include "listing/pe_icons.h"

// Stands outside the unnamed namespace because Q_INIT_RESOURCE declares the resource's init
// function where it is expanded; inside a namespace the linker would look for another symbol.
static void InitFerrowResources() {
  Q_INIT_RESOURCE(resources);
}

namespace {

QString ToQ(const std::string& text) {
  return QString::fromStdString(text);
}

const char* ProgramIconFile(int iconId) {
  switch (iconId) {
    case 128:
      return ":/icons/program.svg";
    case IDI_APPLICATION_TYPE:
      return ":/icons/application.svg";
    case IDI_FOLDER:
      return ":/icons/folder.svg";
    case IDI_PROFILE:
      return ":/icons/profile.svg";
    case IDI_UNKNOWN_TYPE:
      return ":/icons/unknown.svg";
    default:
      return nullptr;
  }
}

// Renders the drawing at the sizes the list uses, so the icon needs no icon-engine plugin.
QIcon RenderSvgIcon(const QString& path) {
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Changes only a to z, whatever the locale; bytes of UTF-8 letters stay as they are.
std::string ToUpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool IsFerrowProgramFile(const std::string& file) {
  const auto slash = file.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  return ToUpperAscii(base) == "FERROW.EXE";
}

// All the sizes an icon reader gives (an .ico file holds several).
QIcon IconFromReader(QImageReader& reader) {
  if (!reader.canRead()) return {};
  QIcon icon;
  // A format that cannot tell its image count gives 0, yet one read is still tried. The loop stops
  // at 64 images, whatever count the file claims.
  const int count = std::max(1, reader.imageCount());
  for (int i = 0; i < count && i < 64; ++i) {
    QImage image = reader.read();
    if (image.isNull()) break;
    icon.addPixmap(QPixmap::fromImage(image));
    if (!reader.jumpToNextImage()) break;
  }
  return icon;
}

// Icon index of a file: the icon groups of a Windows program or library, or icon 0 of an
// .ico file or any other image Qt reads.
QIcon ReadFileIcon(const std::string& path, long index) {
  QFile file(ToQ(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // peek leaves the position at 0, so readAll below, or the reader for other images, still sees
  // the file from its first byte.
  if (file.peek(2) == "MZ") {
    constexpr qint64 kMaxProgramFile = 256 << 20;
    if (file.size() > kMaxProgramFile) return {};
    const QByteArray bytes = file.readAll();
    std::string ico;
    if (!ExtractPeIcon(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                       static_cast<int>(index), ico)) {
      return {};
    }
    // QBuffer works on this array without owning it, so the array has to outlive the buffer and
    // the reader.
    QByteArray icoBytes = QByteArray::fromStdString(ico);
    QBuffer buffer(&icoBytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    return IconFromReader(reader);
  }
  if (index != 0) return {};
  QImageReader reader(&file);
  return IconFromReader(reader);
}

// The MIME type registered for an extension, by the desktop's file name patterns.
bool MimeTypeOf(const std::string& type, QMimeType& mime) {
  if (type.empty()) return false;
  static QMimeDatabase db;
  // The database matches whole file names, so ".txt" is asked for as "x.txt". No file needs to
  // exist, and an unknown extension gives an empty list.
  const QList<QMimeType> types = db.mimeTypesForFileName(ToQ("x" + type));
  if (types.isEmpty()) return false;
  mime = types.first();
  return mime.isValid();
}

// An icon theme good for files has type icons; "hicolor", which Qt names in a bare X session,
// has none (it holds only programs' own icons).
bool ThemeHasTypeIcons() {
  return QIcon::hasThemeIcon(QStringLiteral("text-x-generic")) ||
         QIcon::hasThemeIcon(QStringLiteral("image-x-generic"));
}

// Without a desktop platform theme (a bare X session, offscreen) Qt knows no icon theme, or
// only hicolor: search the desktop's icon folders and take the first full theme there.
void EnsureIconTheme() {
  static bool done = false;
  if (done) return;
  // Set before the search, so it runs once per process even when it finds no usable theme.
  done = true;
  if (!QIcon::themeName().isEmpty() && ThemeHasTypeIcons()) return;
  const QString given = QIcon::themeName();
  QStringList paths = QIcon::themeSearchPaths();
  const QStringList found =
      QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                QStandardPaths::LocateDirectory);
  for (const QString& dir : found) {
    if (!paths.contains(dir)) paths << dir;
  }
  QIcon::setThemeSearchPaths(paths);
  // The theme is the outer loop: Adwaita in the last folder wins over breeze in the first.
  for (const char* theme : {"Adwaita", "breeze", "gnome", "oxygen", "Tango"}) {
    for (const QString& dir : paths) {
      if (!QFile::exists(dir + QStringLiteral("/") + QLatin1String(theme) +
                         QStringLiteral("/index.theme")))
        continue;
      // The theme has to be set before it can be tested, because ThemeHasTypeIcons asks the
      // current one. A candidate that fails is replaced by the next or by the line after the
      // loops.
      QIcon::setThemeName(QLatin1String(theme));
      if (ThemeHasTypeIcons()) return;
    }
  }
  QIcon::setThemeName(given.isEmpty() ? QStringLiteral("hicolor") : given);
}

}  // namespace

QIcon ProgramIcon(int iconId) {
  static std::map<int, QIcon> cache;
  if (auto it = cache.find(iconId); it != cache.end()) return it->second;
  const char* file = ProgramIconFile(iconId);
  if (!file) return {};
  InitFerrowResources();
  QIcon icon = RenderSvgIcon(QString::fromLatin1(file));
  // A drawing that failed to load is cached as a null icon too and is not tried again; an unknown
  // number returns earlier and leaves no entry.
  cache.emplace(iconId, icon);
  return icon;
}

// The positions are what references count: "Ferrow.exe,2" is the folder. Moving an entry changes
// what existing references show.
const std::vector<int>& ProgramIconOrder() {
  static const std::vector<int> order{128, IDI_APPLICATION_TYPE, IDI_FOLDER, IDI_PROFILE,
                                      IDI_UNKNOWN_TYPE};
  return order;
}

QIcon GetTypeIcon(std::string& type, std::string& description) {
  // Tested before the capitals are made, and exactly: "folder" would become "FOLDER" and go
  // through the MIME lookup.
  if (type == "Folder") {
    QIcon icon = ProgramIcon(IDI_FOLDER);
    if (!icon.isNull()) description = "Folder";
    return icon;
  }
  type = ToUpperAscii(type);
  if (type == ".EXE" || type.empty()) {
    QIcon icon = ProgramIcon(type.empty() ? IDI_UNKNOWN_TYPE : IDI_APPLICATION_TYPE);
    if (!icon.isNull()) description = type.empty() ? "Unknown" : "Application";
    return icon;
  }
  QMimeType mime;
  if (!MimeTypeOf(type, mime)) {
    description = "Unknown";
    return ProgramIcon(IDI_UNKNOWN_TYPE);
  }
  const QString comment = mime.comment();
  description = comment.isEmpty() ? mime.name().toStdString() : comment.toStdString();
  // Must come before the first fromTheme call, or a session without a theme would find no type
  // icons.
  EnsureIconTheme();
  QIcon icon = QIcon::fromTheme(mime.iconName());
  if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
  if (icon.isNull()) icon = ProgramIcon(IDI_UNKNOWN_TYPE);
  return icon;
}

QIcon LoadIconRef(const std::string& iconRef) {
  const auto comma = iconRef.find(',');
  const std::string file = iconRef.substr(0, comma);
  if (file.empty()) return {};
  // strtol stops at the first character that is no digit, so "a.ico,3,5" gives 3 and "a.ico,x"
  // gives 0.
  const long index =
      comma == std::string::npos ? 0 : std::strtol(iconRef.c_str() + comma + 1, nullptr, 10);
  if (index < 0) return {};
  if (IsFerrowProgramFile(file)) {
    const auto& order = ProgramIconOrder();
    if (index >= static_cast<long>(order.size())) return {};
    return ProgramIcon(order[static_cast<std::size_t>(index)]);
  }
  QIcon icon = ReadFileIcon(file, index);
  if (icon.isNull() && file.front() != '/') {
    // A relative name is tried from the working directory first, then from the program's folder.
    // The two texts are joined as they stand, so strProgramDir has to end with its own slash.
    icon = ReadFileIcon(ProgramSettings().strProgramDir + file, index);
  }
  return icon;
}

std::string TypeOpenCommandLine(const std::string& type) {
  QMimeType mime;
  if (!MimeTypeOf(type, mime)) return {};
  // FALSE also accepts programs that take plain paths but no URIs. The call returns a reference
  // that is released below.
  GAppInfo* app = g_app_info_get_default_for_type(mime.name().toUtf8().constData(), FALSE);
  if (!app) return {};
  const char* line = g_app_info_get_commandline(app);
  // The text belongs to app, so it is copied before the unref.
  std::string result = line ? line : "";
  g_object_unref(app);
  return result;
}

bool SplitCommandLine(const std::string& commandLine, std::vector<std::string>& args) {
  args.clear();
  gchar** argv = nullptr;
  gint argc = 0;
  // Also fails for a blank command line. args is then empty, and argv was not filled, so there is
  // nothing to free.
  if (!g_shell_parse_argv(commandLine.c_str(), &argc, &argv, nullptr)) return false;
  for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  return true;
}

std::vector<std::string> CommandArgumentsFor(const std::string& commandLine,
                                             const std::string& localFile) {
  std::vector<std::string> words;
  if (!SplitCommandLine(commandLine, words) || words.empty()) return {};
  // Byte for byte: a local name need not be UTF-8.
  const std::string uri =
      "file://" + QByteArray::fromStdString(localFile).toPercentEncoding("/").toStdString();
  std::vector<std::string> args;
  bool fileGiven = false;
  for (const std::string& word : words) {
    const bool fileCode = word == "%f" || word == "%F" || word == "%u" || word == "%U";
    if (fileCode) {
      // Only the first file code takes the file; with "%f %u" the second gives no argument.
      if (!fileGiven) args.push_back(word == "%u" || word == "%U" ? uri : localFile);
      fileGiven = true;
      continue;
    }
    // Other field codes give nothing. A file code inside a longer word (such as a script
    // for sh -c) is dropped too: a file name must never become part of a command text.
    std::string arg;
    for (std::size_t i = 0; i < word.size(); ++i) {
      // A percent sign at the very end of a word has no code after it and is kept, as in "100%".
      if (word[i] != '%' || i + 1 == word.size()) {
        arg += word[i];
      } else if (word[++i] == '%') {
        arg += '%';
      }
    }
    // A word emptied by dropped codes disappears, but one that was empty from the start (a quoted
    // "") stays an argument.
    if (!arg.empty() || word.empty()) args.push_back(std::move(arg));
  }
  if (!fileGiven) args.push_back(localFile);
  return args;
}

std::vector<std::string> OpenCommandArguments(const std::string& type,
                                              const std::string& localFile) {
  const std::string line = TypeOpenCommandLine(type);
  if (line.empty()) return {};
  return CommandArgumentsFor(line, localFile);
}

// An index stays good until ClearImages. Callers such as ImageForType take -1 as the sign to use
// the unknown-type icon instead.
int CFileTypes::AddImage(const QIcon& icon) {
  if (icon.isNull()) return -1;
  m_images.push_back(icon);
  return static_cast<int>(m_images.size()) - 1;
}

int CFileTypes::AddTypeImage(std::string& type, std::string& description) {
  return AddImage(GetTypeIcon(type, description));
}

int CFileTypes::AddProgramImage(int iconId) {
  return AddImage(ProgramIcon(iconId));
}

int CFileTypes::AddIconRefImage(const std::string& iconRef) {
  return AddImage(LoadIconRef(iconRef));
}

QIcon CFileTypes::Image(int index) const {
  if (index < 0 || index >= static_cast<int>(m_images.size())) return {};
  return m_images[static_cast<std::size_t>(index)];
}
