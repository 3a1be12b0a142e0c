// The program version: `git describe --tags --always --dirty` of the source
// tree when it was built ("unknown" outside a git checkout).
#pragma once

namespace lodex {

const char* lodex_version();

}  // namespace lodex
