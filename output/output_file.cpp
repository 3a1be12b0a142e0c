// Safe replacement of the event ntuple file (see output_file.hpp).
#include "output/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lodex {

namespace {

constexpr const char* k_part_suffix = ".part";
constexpr int k_lock_attempts = 20;  // a lock file unlinked under us is retried

std::string errno_text(int err) { return std::strerror(err); }

// Folder and file-name parts of a path; the folder is "" for a bare name.
void split_path(const std::string& path, std::string& folder, std::string& file) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder.clear();
    file = path;
  } else {
    folder = path.substr(0, slash + 1);  // keeps the slash ("/" for the root)
    file = path.substr(slash + 1);
  }
}

// The process number written in a lock file, or "" if none can be read.
std::string lock_holder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return {};
  std::string pid;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
  return pid;
}

// True for ".<file>.<digits>.part".
bool is_stale_part(std::string_view entry, std::string_view file) {
  const std::string_view suffix = k_part_suffix;
  if (entry.size() < file.size() + 2 + 1 + suffix.size()) return false;
  if (entry[0] != '.' || entry.substr(1, file.size()) != file || entry[file.size() + 1] != '.') {
    return false;
  }
  if (entry.substr(entry.size() - suffix.size()) != suffix) return false;
  const std::string_view digits =
      entry.substr(file.size() + 2, entry.size() - file.size() - 2 - suffix.size());
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// True for "<file>.json.tmp.<digits>": a run summary a run killed between
// writing it and renaming it left.
bool is_stale_summary(std::string_view entry, std::string_view file) {
  const std::string prefix = std::string(file) + ".json.tmp.";
  if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return false;
  for (char c : entry.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void remove_stale_parts(const std::string& folder, const std::string& file) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    // The summary's room a run reserves is ".<file>.json.<pid>.part".
    if (is_stale_part(e->d_name, file) || is_stale_part(e->d_name, file + ".json") ||
        is_stale_summary(e->d_name, file)) {
      ::unlink((folder + e->d_name).c_str());
    }
  }
  ::closedir(dir);
}

// Where the chain of symbolic links starting at name ends, followed even
// where its last link points to no file (which weakly_canonical would leave
// unresolved); at most 40 links, as the kernel allows.
std::filesystem::path link_end(const std::filesystem::path& name) {
  std::filesystem::path p = name;
  std::error_code ec;
  for (int links = 0; links < 40 && std::filesystem::is_symlink(p, ec); ++links) {
    const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

}  // namespace

std::string link_destination(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(link_end(name), ec);
  return ec ? name : resolved.string();
}

bool write_all_at(int fd, const char* data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_flushed(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (!write_all_at(fd, text.data(), text.size(), 0) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  return ::close(fd) == 0;
}

bool claim_output_file(const std::string& name, OutputClaim& claim, std::string& error) {
  claim = OutputClaim{};
  if (name.empty()) {
    error = "empty file name: OUTPUT names no file";
    return false;
  }
  // A symbolic link is followed, as writing through it would: the file it
  // points to is replaced, not the link, and a link to no file yet (a
  // dangling one) gets its file made.
  claim.target = name;
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical(link_end(name), ec);
    if (!ec) claim.target = resolved.string();
  }

  std::string folder, file;
  split_path(claim.target, folder, file);
  if (file.empty() || file == "." || file == "..") {
    error = "cannot create '" + name + "': it names a folder, not a file";
    return false;
  }
  if (::stat(claim.target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = "cannot create '" + name + "': it is a folder";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      error = "cannot replace '" + name + "': it is not a regular file";
      return false;
    }
    if (::access(claim.target.c_str(), W_OK) != 0) {
      error = "cannot replace '" + name + "': " + errno_text(errno);
      return false;
    }
    claim.target_existed = true;
  }
  const std::string where = folder.empty() ? "." : folder;
  if (::stat(where.c_str(), &st) != 0) {
    error = "cannot create '" + name + "': folder '" + where + "': " + errno_text(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "cannot create '" + name + "': '" + where + "' is not a folder";
    return false;
  }

  claim.lock = folder + "." + file + ".lock";
  for (int attempt = 0; attempt < k_lock_attempts; ++attempt) {
    const int fd = ::open(claim.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = "cannot create '" + name + "': lock file '" + claim.lock + "': " + errno_text(errno);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      const std::string holder = err == EWOULDBLOCK ? lock_holder(fd) : std::string{};
      ::close(fd);
      if (err == EWOULDBLOCK) {
        error = "'" + name + "' is being written by another run" +
                (holder.empty() ? std::string{} : " (process " + holder + ")") +
                "; wait for it to end or choose another OUTPUT";
      } else {
        error = "cannot lock '" + claim.lock + "' for '" + name + "': " + errno_text(err);
      }
      return false;
    }
    // The previous holder may have removed the lock file between our open
    // and our lock: then the lock is on a file nobody else will see.
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(claim.lock.c_str(), &now) == 0 &&
        held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
      claim.lock_fd = fd;
      break;
    }
    ::close(fd);
  }
  if (claim.lock_fd < 0) {
    error = "cannot lock '" + claim.lock + "' for '" + name + "': the lock file keeps changing";
    return false;
  }
  const std::string pid = std::to_string(::getpid());
  const std::string text = pid + "\n";
  if (::ftruncate(claim.lock_fd, 0) != 0 ||
      ::pwrite(claim.lock_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    error = "cannot write lock file '" + claim.lock + "' for '" + name + "': " + errno_text(errno);
    release_output_claim(claim);
    return false;
  }
  // Holding the lock, any ".part" file of this target, and any temporary
  // summary of it, belongs to a run that died before it could publish or
  // remove it.
  remove_stale_parts(folder, file);
  claim.temporary = hidden_temporary_name(claim.target);
  return true;
}

std::string hidden_temporary_name(const std::string& path) {
  std::string folder, file;
  split_path(path, folder, file);
  return folder + "." + file + "." + std::to_string(::getpid()) + k_part_suffix;
}

namespace {

// Renames the claim's temporary file onto its target; false with error
// saying where the ntuple is kept otherwise.
bool rename_claimed(const OutputClaim& claim, std::string& error) {
  if (::rename(claim.temporary.c_str(), claim.target.c_str()) == 0) return true;
  error = "could not rename '" + claim.temporary + "' onto '" + claim.target + "': " +
          errno_text(errno) + "; the complete ntuple is kept as '" + claim.temporary +
          "' (move it away before the next run on this OUTPUT, which removes it)";
  return false;
}

// Makes the renames in the target's folder survive a crash of the machine.
void sync_folder_of(const std::string& target) {
  std::string folder, file;
  split_path(target, folder, file);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

bool publish_output_file(OutputClaim& claim, std::string& error) {
  const bool ok = rename_claimed(claim, error);
  if (ok) sync_folder_of(claim.target);
  release_output_claim(claim);
  return ok;
}

bool publish_output_pair(OutputClaim& claim, const std::string& companion_temporary,
                         const std::string& companion_target, std::string& error) {
  bool ok = false;
  {
    const HeldSignals held;
    if (!rename_claimed(claim, error)) {
      if (!companion_temporary.empty()) ::unlink(companion_temporary.c_str());
      error += "; its summary was not written";
    } else if (companion_temporary.empty()) {
      // No companion could be made: an earlier one would describe other rows.
      const bool earlier = ::unlink(companion_target.c_str()) == 0;
      ok = true;
      if (earlier) error = "the earlier '" + companion_target + "' was removed";
    } else if (::rename(companion_temporary.c_str(), companion_target.c_str()) != 0) {
      const int err = errno;
      ::unlink(companion_temporary.c_str());
      // An earlier summary beside the new ntuple would describe other rows.
      const bool earlier = ::unlink(companion_target.c_str()) == 0;
      error = "could not rename '" + companion_temporary + "' onto '" + companion_target + "': " +
              errno_text(err) + "; '" + claim.target + "' holds the new ntuple without a summary" +
              (earlier ? " (the earlier summary was removed)" : "");
    } else {
      ok = true;
    }
  }
  sync_folder_of(claim.target);
  release_output_claim(claim);
  return ok;
}

bool rename_no_replace(const std::string& from, const std::string& to, std::string& error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // No such rename on this file system: a hard link is refused as well
    // when the name exists.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return true;
    }
    err = errno;
  }
  error = "cannot rename " + from + " to " + to + ": " +
          (err == EEXIST ? std::string("it exists (made meanwhile by someone else)") : errno_text(err));
  return false;
}

HeldSignals::HeldSignals() {
  sigset_t all;
  sigfillset(&all);  // the kernel leaves SIGKILL and SIGSTOP out
  ::pthread_sigmask(SIG_BLOCK, &all, &previous_);
}

HeldSignals::~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void discard_output_file(OutputClaim& claim) {
  if (!claim.temporary.empty()) ::unlink(claim.temporary.c_str());
  release_output_claim(claim);
}

void release_output_claim(OutputClaim& claim) {
  if (claim.lock_fd < 0) return;
  // Removed while still held, so that a run waiting on this file notices
  // (it compares the file it locked with the one of that name).
  ::unlink(claim.lock.c_str());
  ::close(claim.lock_fd);
  claim.lock_fd = -1;
}

}  // namespace lodex
