// Safe replacement of the event ntuple file.
//
// The ntuple is never written under its own name.  A run first claims the
// target: it takes an exclusive lock on the hidden lock file ".NAME.lock"
// beside NAME (flock, released by the kernel when the process ends, however
// it ends), so a second run aiming at the same file is refused at start with
// the process number of the run that holds it.  Holding the lock, it removes
// what crashed runs on the same target left behind, and writes the ntuple as
// ".NAME.PID.part" in the same folder.  Only the complete, closed file is
// renamed onto NAME; until then an existing NAME is left as it was, and a run
// that dies leaves at most a hidden ".part" file, never something that looks
// like a finished ntuple.
//
//   OutputClaim claim;
//   std::string error;
//   if (!claim_output_file(name, claim, error)) ...   // nothing was created
//   ... write claim.temporary ...
//   publish_output_file(claim, error);   // or discard_output_file(claim)
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace lodex {

struct OutputClaim {
  std::string target;      // the file the run is to produce (symbolic links resolved)
  std::string temporary;   // where the ntuple is written meanwhile
  std::string lock;        // the lock file
  bool target_existed = false;  // a file of the target's name was there at the claim
  int lock_fd = -1;        // open while the claim is held
};

// Claims `name` for this process: checks that it can be made (its folder
// exists and can take files, it is not a folder itself, an existing file is
// writable), takes the lock and removes stale ".NAME.<pid>.part" files, the
// summary room ".NAME.json.<pid>.part" and temporary summaries
// "NAME.json.tmp.<pid>" of crashed runs.  On failure returns false with a one-line reason in `error`
// (naming the file, and the process holding the lock when that is the
// cause) and leaves nothing behind.
bool claim_output_file(const std::string& name, OutputClaim& claim, std::string& error);

// Renames the temporary file onto the target, makes the rename durable and
// releases the claim.  On failure returns false (error says why; the
// temporary file is then kept, so no row is lost) and releases the claim.
bool publish_output_file(OutputClaim& claim, std::string& error);

// Publishes the ntuple together with a companion file written beside it
// under a temporary name (its run summary): renames the ntuple onto the
// target, then the companion onto companion_target, makes both renames
// durable and releases the claim.  Every catchable signal is held across
// the two renames, so an impatient second Ctrl-C cannot separate them; a
// signal that arrives meanwhile is delivered afterwards.  On failure returns
// false with error saying which step failed and what each name now holds
// (the ntuple is kept, under its temporary name or the target; a companion
// that could not take its name is removed, and so is an earlier companion
// file, which would describe another ntuple) and releases the claim.  An
// empty companion_temporary publishes the ntuple alone and removes an
// earlier companion_target (error then says whether one was removed).
bool publish_output_pair(OutputClaim& claim, const std::string& companion_temporary,
                         const std::string& companion_target, std::string& error);

// The hidden temporary name of path for this process, ".FILE.<pid>.part"
// in path's folder: what claim_output_file gives as the temporary, and what
// the claim of FILE (or of the file whose summary FILE is, "X.json" for X)
// removes when a killed process left it.
std::string hidden_temporary_name(const std::string& path);

// Where writing through `name` ends: the file at the end of its chain of
// symbolic links (followed even when the last one points to no file yet),
// or name itself when it is no link.  A whole-file write renames onto this
// name, so that the file a link points to is replaced, not the link.
std::string link_destination(const std::string& name);

// Writes all of data to the open file fd from offset on, retrying after
// EINTR; false with errno set otherwise.
bool write_all_at(int fd, const char* data, std::size_t size, off_t offset);

// Writes text to path (created, or emptied) and flushes it to the disk;
// false with errno set otherwise (the file may then hold part of text).
bool write_flushed(const std::string& path, const std::string& text);

// Renames `from` onto `to` only when `to` does not exist (atomically where
// the file system can); on failure returns false with the reason in error.
bool rename_no_replace(const std::string& from, const std::string& to, std::string& error);

// Holds every catchable signal from construction to destruction (the
// signals that arrive meanwhile are delivered when it ends), for steps that
// must not be separated.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_{};
};

// Removes the temporary file and releases the claim; the target is
// untouched.
void discard_output_file(OutputClaim& claim);

// Releases the lock (removing the lock file) without touching the files.
void release_output_claim(OutputClaim& claim);

}  // namespace lodex
