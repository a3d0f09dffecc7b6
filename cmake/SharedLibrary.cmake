# tolvarn_shared_library(target file_name export_name component OBJECTS libraries...
#   HEADER_DIRS folders... HEADERS files...): a shared library of the given object libraries
# for programs outside the tree, as Tolvarn2::<export_name>, installed in the given component
# (its symlink for linking, and the headers, under include/ as they stand below their folder,
# that is in include/tolvarn2/<layer>/, in <component>_dev). The SONAME carries the major
# version alone: what the classes keep beyond their settings, state and hooks is behind a
# private pointer, and the ABI tests (tests/abi) fail an incompatible change that keeps it.
function(tolvarn_shared_library target file_name export_name component)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "OBJECTS;HEADER_DIRS;HEADERS")
  add_library(${target} SHARED)
  target_link_libraries(${target} PRIVATE ${arg_OBJECTS})
  target_sources(${target} INTERFACE FILE_SET HEADERS BASE_DIRS ${arg_HEADER_DIRS} FILES ${arg_HEADERS})
  target_compile_features(${target} INTERFACE cxx_std_20)
  # Every symbol must resolve within the library and what it links, never in the host, and
  # the library's calls to its own exported functions bind to its own, whatever a host defines.
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--as-needed -Wl,-Bsymbolic-functions)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${file_name}
    EXPORT_NAME ${export_name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  add_library(Tolvarn2::${export_name} ALIAS ${target})
  install(TARGETS ${target} EXPORT Tolvarn2${export_name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component} NAMELINK_COMPONENT ${component}_dev
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${component}_dev)
endfunction()

# tolvarn_layer_library(name objects [lower layers...]): the library the tree links for a
# layer: a static library of the layer's objects on the lower layers' static libraries. The
# programs and tests in the tree reach inside the layers, where the shared libraries export
# only their installed headers' declarations; the install tests run hosts on those.
function(tolvarn_layer_library name objects)
  add_library(${name} STATIC)
  target_link_libraries(${name} PUBLIC ${objects} ${ARGN})
endfunction()
