# The C++ runtime linked into a program that uses no other C++ library, with the sections
# nothing calls left out: loading and relocating libstdc++ and libgcc_s at every start
# costs more time and memory than a small download (bench/results/2026-12-25-start-up.md).
# Programs on Qt keep the shared runtime they share with it. Sanitized builds keep it too:
# their runtimes expect the shared one.
function(tolvarn_static_runtime target)
  if(TOLVARN_SANITIZE STREQUAL "")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections -Wl,--as-needed)
  endif()
endfunction()
