// A file whose room on the disk is taken early (see reserved_file.hpp).
#include "output/reserved_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/output_file.hpp"

namespace lodex {

ReservedFile::~ReservedFile() { discard(); }

bool ReservedFile::reserve(const std::string& path, const std::string& text, std::size_t size, std::string& error) {
  discard();
  if (size < text.size() + 1) size = text.size() + 1;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string padded = text;
  padded.resize(size - 1, ' ');
  padded += '\n';
  if (!write_all_at(fd, padded.data(), padded.size(), 0) || ::fsync(fd) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  path_ = path;
  size_ = size;
  fd_ = fd;
  return true;
}

bool ReservedFile::rewrite(const std::string& text, std::string& error) {
  if (fd_ < 0) {
    error = "no room was reserved";
    return false;
  }
  if (text.size() > size_) {
    error = path_ + ": the text (" + std::to_string(text.size()) + " bytes) is larger than the " +
            std::to_string(size_) + " bytes reserved for it";
    return false;
  }
  if (!write_all_at(fd_, text.data(), text.size(), 0) || ::ftruncate(fd_, static_cast<off_t>(text.size())) != 0 ||
      ::fsync(fd_) != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void ReservedFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
  size_ = 0;
}

void ReservedFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = -1;
  path_.clear();
  size_ = 0;
}

}  // namespace lodex
