# Run by tolvarn_embed: writes OUTPUT_DIR/SYMBOL.cpp and .h holding the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# About 16 bytes a line keeps the file readable and the compiler fast.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
if(size EQUAL 0)
  set(bytes "0x00,")
endif()
file(WRITE "${OUTPUT_DIR}/${SYMBOL}.h"
"// Generated from ${INPUT}.\n#pragma once\n\n#include <cstddef>\n\n"
"extern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}_size;\n")
file(WRITE "${OUTPUT_DIR}/${SYMBOL}.cpp"
"// Generated from ${INPUT}.\n#include \"embedded/${SYMBOL}.h\"\n\n"
"const unsigned char ${SYMBOL}[] = {\n    ${bytes}\n};\nconst std::size_t ${SYMBOL}_size = ${size};\n")
