// Fuzzes the command-file reader: any text must either parse or raise
// InputError, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/command_file.hpp"
#include "common/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const lodex::CommandFile cf = lodex::parse_command_text(text, "lodex.cmd");
    if (cf.outinfo.outfile.size() != 80) __builtin_trap();
  } catch (const lodex::InputError&) {
  }
  return 0;
}
