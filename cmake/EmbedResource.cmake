# tolvarn_embed(target symbol file): compiles the binary file into target as
#     extern const unsigned char symbol[];  extern const std::size_t symbol_size;
# declared in the generated header "embedded/<symbol>.h" on the target's include path.
set(TOLVARN_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/EmbedFile.cmake")

function(tolvarn_embed target symbol file)
  get_filename_component(input "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  add_custom_command(
    OUTPUT "${dir}/${symbol}.cpp" "${dir}/${symbol}.h"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DSYMBOL=${symbol} -DOUTPUT_DIR=${dir}
            -P "${TOLVARN_EMBED_SCRIPT}"
    DEPENDS "${input}" "${TOLVARN_EMBED_SCRIPT}"
    COMMENT "Embedding ${file} as ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${dir}/${symbol}.cpp" "${dir}/${symbol}.h")
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
