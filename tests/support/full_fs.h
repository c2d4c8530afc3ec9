// A file system that can be filled to the last block, for tests of saves on a full disk: a
// small tmpfs mounted on a folder the test makes, unmounted and removed at the end. Mounting
// needs root (or a user namespace that allows it); where it is refused, ok() is false and
// why() says so, and the test skips with that text.
//
//   FullFileSystem disk;
//   if (!disk.ok()) GTEST_SKIP() << disk.why();
//   ... files in disk.path() ...
//   ASSERT_TRUE(disk.Fill());   // now every write there fails with ENOSPC
//   disk.Free();                // room again
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class FullFileSystem {
 public:
  FullFileSystem() {
    char pattern[] = "/tmp/ferrow-fullfs-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      why_ = std::string("no folder to mount on: ") + std::strerror(errno);
      return;
    }
    path_ = pattern;
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") !=
        0) {
      why_ = std::string(
                 "a full file system needs a tmpfs, and mounting one is not allowed "
                 "here (") +
             std::strerror(errno) + "): the full-disk case is not tried";
      ::rmdir(path_.c_str());
      return;
    }
    mounted_ = true;
  }
  ~FullFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return path_; }

  // Writes a filler file until the file system takes no more; true when it is full.
  bool Fill() {
    const std::string filler = path_ + "/.filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    bool full = false;
    // 256 KiB in 4 KiB blocks, then single bytes for what is left of the last block.
    for (int i = 0; i < 256 && !full; ++i)
      full = ::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size());
    for (int i = 0; i < 4096 && !full; ++i) full = ::write(fd, "x", 1) != 1;
    ::close(fd);
    return full;
  }
  void Free() { ::unlink((path_ + "/.filler").c_str()); }

 private:
  std::string path_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace testsupport
