// The jobs setting LODEX_JOBS: how many threads or processes a program
// takes when it is not told, the same setting that limits the build's.
#pragma once

namespace lodex {

// LODEX_JOBS when it is set (a whole number from 1 to 64), else every core.
// Throws std::invalid_argument naming the value when it is anything else.
unsigned default_jobs();

}  // namespace lodex
