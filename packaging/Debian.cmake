# Debian packages of what cmake --install puts in place, built by the target package-deb
# into packages/: the programs, one runtime package per shared library (named after its
# SONAME), and a -dev package for each with its headers, CMake targets and pkg-config file.
# debhelper's tools do what Debian's rules ask of a binary package: copyright and changelog,
# compressed manual pages, stripped binaries, the shlibs file and the ldconfig trigger,
# dependencies from dpkg-shlibdeps, a true Installed-Size. Qt's platform plugins, which no
# binary links, are named.
set(TOLVARN_PACKAGE_MAINTAINER "Tolvarn2 developers <developers@tolvarn2.invalid>" CACHE STRING
  "The Maintainer field of the Debian packages: Name <address>")
# The changelog entry's date; it changes with the version.
set(TOLVARN_RELEASE_DATE "Fri, 25 Dec 2026 12:00:00 +0000")
set(TOLVARN_SOVERSION ${PROJECT_VERSION_MAJOR})

# package=component, for every package of this configuration.
set(deb_packages tolvarn2=programs libtolvarn2-engine${TOLVARN_SOVERSION}=engine
  libtolvarn2-engine-dev=engine_dev)
if(TOLVARN_GUI)
  set(TOLVARN_PROGRAMS_DEPENDS ", qt6-qpa-plugins, qt6-wayland")
  set(TOLVARN_PROGRAMS_TEXT
    " This package holds the desktop application tolvarn2 and the command-line\n downloader corvan with its bash completion.")
  list(APPEND deb_packages libtolvarn2-progress${TOLVARN_SOVERSION}=progress libtolvarn2-progress-dev=progress_dev)
else()
  set(TOLVARN_PROGRAMS_DEPENDS "")
  set(TOLVARN_PROGRAMS_TEXT " This package holds the command-line downloader corvan with its bash\n completion.")
endif()

set(deb_templates "${CMAKE_CURRENT_BINARY_DIR}/debian-templates")
file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/control.in deb_control)
if(TOLVARN_GUI)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/control-dialog.in dialog_stanzas)
  string(APPEND deb_control "${dialog_stanzas}")
endif()
file(CONFIGURE OUTPUT "${deb_templates}/control" CONTENT "${deb_control}" @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in "${deb_templates}/changelog" @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright "${deb_templates}/copyright" COPYONLY)

# Each run starts from an empty folder, so nothing of an earlier run or version is packed.
set(deb_work "${PROJECT_BINARY_DIR}/debian-packaging")
set(deb_output "${PROJECT_BINARY_DIR}/packages")
set(deb_stage_commands)
foreach(entry IN LISTS deb_packages)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 package)
  list(GET entry 1 component)
  list(APPEND deb_stage_commands COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${deb_work}/debian/${package}
    ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --component ${component} --prefix /usr)
endforeach()
set(in_work ${CMAKE_COMMAND} -E chdir ${deb_work})
add_custom_target(package-deb
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${deb_work} ${deb_output}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${deb_templates} ${deb_work}/debian
  ${deb_stage_commands}
  COMMAND ${in_work} dh_installdocs
  COMMAND ${in_work} dh_installchangelogs
  COMMAND ${in_work} dh_compress
  COMMAND ${in_work} dh_fixperms
  COMMAND ${in_work} dh_strip --no-automatic-dbgsym
  # A program built against 1.42.N runs with any later 1.x: the SONAME names the major alone.
  COMMAND ${in_work} dh_makeshlibs -V
  COMMAND ${in_work} dh_shlibdeps
  COMMAND ${in_work} dh_installdeb
  COMMAND ${in_work} dh_gencontrol
  COMMAND ${in_work} dh_md5sums
  COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_output}
  COMMAND ${in_work} dh_builddeb --destdir=${deb_output}
  COMMENT "Building the Debian packages in ${deb_output}"
  VERBATIM)
add_dependencies(package-deb installed_files)
