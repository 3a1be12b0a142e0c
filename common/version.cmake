# Writes OUT, a source file defining lodex_version() from `git describe` of
# SRC, and touches it only when the text changes (run at every build).
execute_process(COMMAND git describe --tags --always --dirty
                WORKING_DIRECTORY "${SRC}"
                OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR describe STREQUAL "")
  set(describe "unknown")
endif()
set(text "// Generated at build time from git describe.\n#include \"common/version.hpp\"\n\nnamespace lodex {\n\nconst char* lodex_version() { return \"${describe}\"; }\n\n}  // namespace lodex\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
