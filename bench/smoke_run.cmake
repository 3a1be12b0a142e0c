# Runs one benchmark program once as a smoke test (ctest, see
# CMakeLists.txt): LODEX_BENCH_SMOKE=1 for small sizes, the shortest
# minimum time for the benchmarks that set none, and a failure when the
# program fails or any benchmark reports an error (SkipWithError leaves the
# status at 0).
#   cmake -DEXE=path/to/bench_x -P smoke_run.cmake
set(ENV{LODEX_BENCH_SMOKE} 1)
execute_process(COMMAND "${EXE}" --benchmark_min_time=0.001
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} ended with status ${status}")
endif()
if(out MATCHES "ERROR OCCURRED")
  message(FATAL_ERROR "${EXE}: a benchmark reported an error")
endif()
if(NOT out MATCHES "BM_")
  message(FATAL_ERROR "${EXE}: no benchmark ran")
endif()
