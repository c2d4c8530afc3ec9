// The source side of direct save (the X Direct Save protocol, "XdndDirectSave0"): the drag
// names the file in a property of the drag's source window, a file manager that takes part
// writes back where it wants the file and asks for the XdndDirectSave0 data; the source saves
// the file there and answers with one letter.
#pragma once

#include <optional>
#include <string>

namespace xds {

inline constexpr const char* kType = "XdndDirectSave0";

// Answers to the target's request for the XdndDirectSave0 data.
inline constexpr char kSaved = 'S';   // the file is in place
// The fetch failed and the user was told: the target does nothing more.
inline constexpr char kFailed = 'E';
// The place is not one we write to: the target falls back to the other types.
inline constexpr char kFallBack = 'F';

// The local path a target's URI names, or nullopt unless it is a file:// URI of this host
// (no host, "localhost" or this host's name) whose name is a safe local file name in a folder
// that exists.
std::optional<std::string> LocalPathOf(const std::string& uri);

// Names the file on the window that owns the running drag (text/plain, the bytes of the
// name). Returns that window, 0 without an X display or a drag.
unsigned long PublishName(const std::string& name);
// What the target wrote on the window (its URI); nullopt when nothing is there.
std::optional<std::string> ReadTarget(unsigned long window);
// Removes the property, so a later drag does not show an old name.
void Clear(unsigned long window);

}  // namespace xds
