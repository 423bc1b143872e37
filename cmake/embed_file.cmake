# Writes OUT, a C++ source whose function qh::platform::NAME() returns the bytes of the file IN.
#   cmake -DIN=<file> -DOUT=<source> -DNAME=<function> -P embed_file.cmake

if(NOT IN OR NOT OUT OR NOT NAME)
  message(FATAL_ERROR "embed_file.cmake needs IN, OUT and NAME")
endif()

file(READ "${IN}" hex HEX)
# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}.part"
  "// Generated from ${IN} by cmake/embed_file.cmake.\n"
  "#include <string_view>\n\n"
  "namespace qh::platform {\n\n"
  "std::string_view ${NAME}() {\n"
  "  static constexpr unsigned char bytes[] = {\n    ${bytes}};\n"
  "  return {reinterpret_cast<const char*>(bytes), sizeof bytes};\n"
  "}\n\n"
  "}  // namespace qh::platform\n")
file(RENAME "${OUT}.part" "${OUT}")
