// A file whose room on the disk is taken before the work it describes.
//
// A run that fills the disk must still be able to say what its ntuple holds.
// Its summary is therefore written whole before the first event, padded with
// blanks to the largest size it can reach, and flushed to the disk; at the
// end the final text is written over it in place (the file is never
// truncated on open, so no block is given back before the new text is in
// it) and the file is cut to the text's length.  Overwriting blocks a file
// already owns needs no new room on file systems that write in place (ext4,
// XFS, tmpfs); on copy-on-write ones (btrfs, ZFS) the rewrite can still fail
// with the disk full, and the caller then takes its no-summary path.
#pragma once

#include <cstddef>
#include <string>

namespace lodex {

class ReservedFile {
 public:
  ReservedFile() = default;
  ~ReservedFile();  // removes the file unless release() was called
  ReservedFile(const ReservedFile&) = delete;
  ReservedFile& operator=(const ReservedFile&) = delete;

  // Creates path (replacing a file of that name), writes text followed by
  // blanks up to `size` bytes in all (the last byte a newline), and flushes
  // it to the disk.  size must be at least text.size().  On failure returns
  // false with the system's reason in error and leaves nothing behind.
  bool reserve(const std::string& path, const std::string& text, std::size_t size, std::string& error);

  // Writes text over the reserved bytes from the start, cuts the file to
  // text.size() and flushes it.  False, with the reason in error, when text
  // does not fit the room or a write fails (the file then holds either text
  // or the reserved content, whole or cut: the caller removes it).
  bool rewrite(const std::string& text, std::string& error);

  // The file took another role (it was renamed): it is no longer removed.
  void release();

  // Removes the file now.
  void discard();

  const std::string& path() const { return path_; }
  std::size_t size() const { return size_; }
  bool held() const { return fd_ >= 0; }

 private:
  std::string path_;
  std::size_t size_ = 0;
  int fd_ = -1;
};

}  // namespace lodex
