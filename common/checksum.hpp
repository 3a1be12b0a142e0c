// SHA-256 checksums of files (FIPS 180-4), as `sha256sum` prints them: 64
// lower-case hexadecimal digits.  Run summaries record one per physics table
// so that runs made with different tables are never merged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lodex {

// The SHA-256 digest of bytes, in hexadecimal.
std::string sha256_hex(std::string_view bytes);

// The SHA-256 digest of the file's content, or nothing when it cannot be
// read (why goes into *reason when given).
std::optional<std::string> sha256_file(const std::string& path, std::string* reason = nullptr);

// The files this process read, as it read them.  A reader hands over the
// bytes it parsed; a run records these digests rather than hashing the files
// again at its end, when they may have been edited or made anew.
void note_file_read(const std::string& path, std::string_view bytes);

// The digest of path as noted when it was read (another spelling of the
// same path, "./x" for "x", finds it too), or nothing when it was not read.
std::optional<std::string> sha256_as_read(const std::string& path);

// Forgets every file noted as read (a new run in the same process).
void forget_files_read();

}  // namespace lodex
