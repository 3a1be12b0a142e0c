// A genuinely small file system for the tests of full disks: a tmpfs of a
// given size mounted on a fresh folder for the life of the object.  Mounting
// needs the right to mount (root, as in CI); without it mounted() is false
// and reason() says why, for the test to skip with that message.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

namespace lodex::test {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    static int count = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("lodex_small_disk_" + std::to_string(::getpid()) + "_" + std::to_string(++count));
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      reason_ = std::string("cannot mount a tmpfs of ") + std::to_string(bytes) + " bytes on " + path_.string() +
                ": " + std::strerror(errno) + " (mounting needs root)";
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace lodex::test
