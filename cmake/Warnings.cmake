# Warning flags for every target of ours; errors in CI.
function(tolvarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  # The sanitizers' instrumentation makes GCC's flow analysis report libstdc++'s variants as
  # uninitialised; the plain build keeps the warning.
  if(NOT TOLVARN_SANITIZE STREQUAL "")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  # At -O3, GCC 12 reports overlapping or overflowing copies inside libstdc++'s own string
  # and vector code (false positives fixed in GCC 13), which would fail a release build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict -Wno-stringop-overflow)
  endif()
  if(TOLVARN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
