// SHA-256 against the FIPS 180-4 examples and sha256sum, across the 64-byte
// block and padding boundaries.
#include "common/checksum.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace lodex {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Two blocks: the padding does not fit after 56 bytes.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(sha256_hex(c.input), c.digest);
  }
}

TEST(Sha256, FileDigestEqualsTheDigestOfItsBytesAndAMissingFileIsReported) {
  const auto path = std::filesystem::temp_directory_path() / ("lodex_sha_" + std::to_string(::getpid()));
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7 % 251);  // several read buffers
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_EQ(sha256_file(path.string()), sha256_hex(bytes));
  std::filesystem::remove(path);
  std::string reason;
  EXPECT_FALSE(sha256_file(path.string(), &reason));
  EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
}

}  // namespace
}  // namespace lodex
