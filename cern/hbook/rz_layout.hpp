// Layout words of a ZEBRA RZ top directory, shared by the writer and the
// reader: 1-based indices into the directory array (records 2, 3, ...).
#pragma once

#include <cstdint>

namespace lodex::rz {

enum DirectoryWord : int {
  kName = 1,      // 4 words, ZEBRA character code
  kPassword = 7,  // 2 words, ASCII blanks
  kNameLength = 9,  // low bits: name length; 0x800: exchange (big-endian) mode
  kDateCreated = 10,
  kDateModified = 11,
  kQuota = 12,
  kRecordsUsed = 13,
  kWordsUsed = 14,
  kMegaWords = 15,
  kVersion = 16,
  kInputRecord = 17,
  kOutputRecord = 18,
  kLastRecord = 19,
  kFreeWord = 20,
  kFree = 22,
  kLD = 24,  // index of the directory-record list
  kLB = 25,  // index of the file descriptor (bitmap)
  kLS = 26,  // index of the subdirectory list
  kLK = 27,  // index of the first key
  kLF = 28,  // first free index after the keys
  kLC = 29,  // lowest cycle in use
  kLE = 30,  // last index of the directory
  kKeys = 31,
  kKeyWords = 32,
  kKeyTypes = 33,
  kTags = 34,  // 4 words
  kRecordList = 38,
};

inline constexpr std::uint32_t k_exchange_flag = 0x800;

}  // namespace lodex::rz
