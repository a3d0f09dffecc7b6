# Debian's hardening flags, as dpkg-buildflags gives them to every package: the stack
# protector, fortified libc calls, and relocations read-only and bound at start. Only the
# hardening part is taken: the build type keeps choosing optimisation and debug information.
# Sanitized builds go without, as the sanitizers replace the fortified calls.
option(TOLVARN_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)
find_program(TOLVARN_DPKG_BUILDFLAGS dpkg-buildflags)
if(TOLVARN_HARDENING AND TOLVARN_SANITIZE STREQUAL "" AND TOLVARN_DPKG_BUILDFLAGS)
  set(tolvarn_buildflags_env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
    "DEB_CXXFLAGS_MAINT_STRIP=-g -O2")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${tolvarn_buildflags_env} ${TOLVARN_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(tolvarn_${kind} UNIX_COMMAND "${flags}")
  endforeach()
  # Fortified calls need optimisation; without it glibc warns, which warnings as errors refuse.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${tolvarn_CPPFLAGS}>" ${tolvarn_CXXFLAGS})
  add_link_options(${tolvarn_LDFLAGS})
endif()
