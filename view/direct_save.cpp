/*
 * Gives a drag's source window a file name and later reads back where the drop target wants that
 * file. PublishName writes the name into a property and returns the window id, which the caller
 * keeps and hands to ReadTarget and then Clear. ReadTarget returns the raw text, and LocalPathOf
 * turns it into a local path or refuses it. No state is kept here: the X functions take Qt's own
 * connection and look the atoms up again on each call.
 */
#include "view/direct_save.h"

// Qt first: the X headers define names that Qt's headers refuse to follow.
#include <QByteArray>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>
#include <xcb/xcb.h>

#include "ftp/ftp_session.h"

namespace xds {
namespace {

std::string HostName() {
  char name[256] = {};
  // The last byte stays zero, so even a cut-off name is terminated.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

xcb_connection_t* Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  // The 0 lets the server create a missing atom, so XCB_ATOM_NONE here means the request failed.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// The window owning the drag's selection, when it is one of ours: a property is never put on
// another program's window.
xcb_window_t OwnDragWindow(xcb_connection_t* c) {
  const xcb_atom_t selection = Atom(c, "XdndSelection");
  if (selection == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  if (!reply) return XCB_WINDOW_NONE;
  const xcb_window_t owner = reply->owner;
  std::free(reply);
  // The server gives each client its own id range: the bits outside the mask must equal the base.
  // With base 0x02400000 and mask 0x001fffff, window 0x02400007 is ours and 0x02600007 is not.
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (owner == XCB_WINDOW_NONE || (owner & ~setup->resource_id_mask) != setup->resource_id_base)
    return XCB_WINDOW_NONE;
  return owner;
}

}  // namespace

std::optional<std::string> LocalPathOf(const std::string& uri) {
  std::string text = uri;
  // Some targets end the text with a zero byte or a line end.
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  static const std::string kScheme = "file://";
  if (text.size() <= kScheme.size() ||
      QByteArray::fromStdString(text.substr(0, kScheme.size())).toLower() != "file://")
    return std::nullopt;
  const std::string rest = text.substr(kScheme.size());
  // The first slash ends the host: "box/tmp/a%20b.txt" gives host "box", while "/tmp/a.txt" gives
  // an empty one.
  const std::string::size_type slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string host = rest.substr(0, slash);
  // Host names are the same in any case.
  const QByteArray lowerHost = QByteArray::fromStdString(host).toLower();
  if (!host.empty() && lowerHost != "localhost" &&
      lowerHost != QByteArray::fromStdString(HostName()).toLower())
    return std::nullopt;
  // Decoded before the name is cut off, so an escaped slash (%2F) counts as a separator and the
  // checks below see the real characters.
  const std::string path =
      QByteArray::fromPercentEncoding(QByteArray::fromStdString(rest.substr(slash))).toStdString();
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // The path starts with a slash, so one is found: "/tmp/a b.txt" splits into "/tmp/" and "a
  // b.txt".
  const std::string::size_type cut = path.rfind('/');
  const std::string folder = path.substr(0, cut + 1);
  if (!IsSafeLocalName(path.substr(cut + 1))) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
  return path;
}

unsigned long PublishName(const std::string& name) {
  xcb_connection_t* c = Connection();
  if (!c) return 0;
  const xcb_window_t window = OwnDragWindow(c);
  const xcb_atom_t property = Atom(c, kType), type = Atom(c, "text/plain");
  if (window == XCB_WINDOW_NONE || property == XCB_ATOM_NONE || type == XCB_ATOM_NONE) return 0;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                      static_cast<uint32_t>(name.size()), name.data());
  // xcb only queues the change; without the flush it could wait in the buffer.
  xcb_flush(c);
  return window;
}

// Until the target writes its URI, this returns the name PublishName stored, since both use the
// same property.
std::optional<std::string> ReadTarget(unsigned long window) {
  xcb_connection_t* c = Connection();
  if (!c || window == 0) return std::nullopt;
  const xcb_atom_t property = Atom(c, kType);
  if (property == XCB_ATOM_NONE) return std::nullopt;
  // A URI longer than 64 KiB is no path anyone means.
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c,
                             xcb_get_property(c, 0, static_cast<xcb_window_t>(window), property,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, 16384),
                             nullptr);
  if (!reply) return std::nullopt;
  std::optional<std::string> text;
  // A missing property comes back with type none. The value lies inside the reply and has no
  // terminator, so it is copied by length before the free.
  if (reply->format == 8 && reply->type != XCB_ATOM_NONE)
    text = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return text;
}

void Clear(unsigned long window) {
  xcb_connection_t* c = Connection();
  if (!c || window == 0) return;
  const xcb_atom_t property = Atom(c, kType);
  if (property == XCB_ATOM_NONE) return;
  xcb_delete_property(c, static_cast<xcb_window_t>(window), property);
  xcb_flush(c);
}

}  // namespace xds
