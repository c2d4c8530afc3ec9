#include "listing/listing_cache.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace {

// File systems allow 255 bytes: the readable part, "~", 16 hex digits and ".ftp".
constexpr std::size_t kReadablePart = 200;
// The readable part of a connection's folder name: enough to tell the folders apart by eye.
constexpr std::size_t kReadableConnection = 64;

std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string ListingReadableName(const std::string& dir) {
  std::string name;
  name.reserve(dir.size());
  for (char c : dir) {
    switch (c) {
      case '\\':
      case '/':
      case '(':
      case ')':
      case '\0':
        name += '_';
        break;
      case ':':
        break;
      default:
        name += c;
    }
  }
  return name;
}

std::string ListingNameOf(const std::string& dir) {
  // The readable form alone is shared by "/a_b" and "/a/b": the hash of the exact path keeps
  // every directory its own file.
  const std::string name = ListingNamePrefix(dir);
  char hash[24];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(dir)));
  return name + hash;
}

std::string ListingNamePrefix(const std::string& dir) {
  std::string prefix = ListingReadableName(dir);
  if (prefix.size() > kReadablePart) prefix.resize(kReadablePart);
  return prefix;
}

std::string ListingCacheFolder(const std::string& programDir) {
  return programDir + "Cache/";
}

std::string ConnectionCacheFolder(const std::string& cacheFolder, const std::string& host,
                                  const std::string& user) {
  // "name:port", "[v6]:port" or a bare name or v6 address (port 21).
  std::string name = host;
  std::string port = "21";
  const auto colon = host.rfind(':');
  const bool bracketed = !host.empty() && host.front() == '[';
  if (bracketed) {
    const auto close = host.find(']');
    name = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && colon != std::string::npos && colon > close)
      port = host.substr(colon + 1);
  } else if (colon != std::string::npos && host.find(':') == colon) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (port.empty()) port = "21";

  std::string readable;
  for (char c : user + "@" + name + "_" + port) {
    const bool plain =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '@';
    readable += plain ? c : '_';
  }
  if (readable.size() > kReadableConnection) readable.resize(kReadableConnection);
  char hash[16];
  std::snprintf(
      hash, sizeof hash, "~%08llx",
      static_cast<unsigned long long>(Fnv1a(name + '\n' + port + '\n' + user) & 0xffffffffull));
  return cacheFolder + readable + hash + "/";
}

std::string RemoteChildPath(const std::string& dir, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  // Servers that name folders with backslashes (some Windows ones) join with them too.
  const char sep =
      dir.find('/') == std::string::npos && dir.find('\\') != std::string::npos ? '\\' : '/';
  if (!dir.empty() && dir.back() == sep) return dir + name;
  return dir + sep + name;
}
