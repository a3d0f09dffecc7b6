# Debian packages of what cmake --install puts in place, built by the target package-deb:
# the programs, one runtime package per shared library (named after its SONAME), and the
# -dev package with the headers, the CMake package and the pkg-config files. The
# dependencies on Debian's own libraries come from dpkg-shlibdeps; Qt's platform plugins,
# which no binary links, are named.
set(TOLVARN_PACKAGE_MAINTAINER "Tolvarn2 developers <root@localhost>" CACHE STRING
  "The Maintainer field of the Debian packages")
set(soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})

set(CPACK_PACKAGE_NAME tolvarn2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolvarn2")
set(CPACK_PACKAGE_CONTACT "${TOLVARN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are in no installed package yet: shlibdeps finds them in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/engine" "${PROJECT_BINARY_DIR}/progress")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_COMPONENTS_ALL programs engine dev)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME tolvarn2)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION net)
if(TOLVARN_GUI)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland")
endif()
if(TOLVARN_LINK_SHARED)
  set(CPACK_COMPONENT_PROGRAMS_DEPENDS engine)
endif()
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
  "File downloader for HTTP and HTTPS\nThe desktop application tolvarn2 and the command-line downloader corvan.")
set(CPACK_DEBIAN_ENGINE_PACKAGE_NAME libtolvarn2-engine${soversion})
set(CPACK_DEBIAN_ENGINE_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_ENGINE_DESCRIPTION
  "Tolvarn2 download engine (shared library)\nThe download engine CCorvaner2 with its platform layer on libcurl and OpenSSL.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtolvarn2-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS engine)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "Tolvarn2 download engine and progress dialog (development files)\nHeaders, the CMake package Tolvarn2 and the pkg-config files.")
if(TOLVARN_GUI)
  list(APPEND CPACK_COMPONENTS_ALL progress)
  set(CPACK_DEBIAN_PROGRESS_PACKAGE_NAME libtolvarn2-progress${soversion})
  set(CPACK_DEBIAN_PROGRESS_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PROGRESS_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland")
  set(CPACK_COMPONENT_PROGRESS_DEPENDS engine)
  set(CPACK_COMPONENT_PROGRESS_DESCRIPTION
    "Tolvarn2 progress dialog (shared library)\nThe progress dialog CCorvanDlg2 on Qt 6 Widgets: a download engine in a window.")
  list(APPEND CPACK_COMPONENT_DEV_DEPENDS progress)
  if(TOLVARN_LINK_SHARED)
    list(APPEND CPACK_COMPONENT_PROGRAMS_DEPENDS progress)
  endif()
endif()

include(CPack)

add_custom_target(package-deb
  COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB --config "${PROJECT_BINARY_DIR}/CPackConfig.cmake"
  WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
  COMMENT "Building the Debian packages in ${CPACK_PACKAGE_DIRECTORY}"
  VERBATIM)
add_dependencies(package-deb corvan tolvarn2_engine)
if(TOLVARN_GUI)
  add_dependencies(package-deb tolvarn2 tolvarn2_progress)
endif()
