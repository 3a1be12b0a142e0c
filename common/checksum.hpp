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

}  // namespace lodex
