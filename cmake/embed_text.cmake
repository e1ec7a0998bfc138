# Text files compiled into the program: hoardwick_embed_text(target file
# symbol) turns `file` (a path from the source root, "app/library_html.css")
# into the header ${CMAKE_BINARY_DIR}/embedded/<file's folder>/<file's name
# with "." as "_">.h ("app/library_html_css.h"), which holds
#
#   namespace hw { inline constexpr std::string_view <symbol> = ...; }
#
# with the file's exact bytes, and lets `target` include it by that path.
# The header is made again whenever the file or this script changes. The
# conversion is this script itself run by CMake (cmake -P), so a cross
# build needs no tool of the host but CMake.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DINPUT=<file> -DOUTPUT=<header> -DSYMBOL=<name> -P embed_text.cmake
  file(READ ${INPUT} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Every byte as "\xNN" (each escape ends where the next begins), 32 bytes
  # to a line.
  set(lines "")
  set(at 0)
  while(at LESS hex_length)
    string(SUBSTRING "${hex}" ${at} 64 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
    string(APPEND lines "    \"${chunk}\"\n")
    math(EXPR at "${at} + 64")
  endwhile()
  if(size EQUAL 0)
    set(lines "    \"\"\n")
  endif()
  file(RELATIVE_PATH name ${SOURCE_DIR} ${INPUT})
  file(WRITE ${OUTPUT}
    "// Made by cmake/embed_text.cmake from ${name}: edit that file, not this one.\n"
    "#pragma once\n\n#include <string_view>\n\nnamespace hw {\n\n"
    "inline constexpr std::string_view ${SYMBOL}{\n${lines}    , ${size}};\n\n"
    "}  // namespace hw\n")
  return()
endif()

set(HOARDWICK_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(hoardwick_embed_text target file symbol)
  get_filename_component(folder ${file} DIRECTORY)
  get_filename_component(name ${file} NAME)
  string(REPLACE "." "_" name ${name})
  set(header ${CMAKE_BINARY_DIR}/embedded/${folder}/${name}.h)
  # One rule that makes the header, however many targets include it (the
  # fuzz build's library compiles app/ sources of its own): a custom target
  # owns it, the first call makes both.
  string(MAKE_C_IDENTIFIER "hw_embed_${file}" maker)
  if(NOT TARGET ${maker})
    add_custom_command(OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/${file} -DOUTPUT=${header}
        -DSYMBOL=${symbol} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${HOARDWICK_EMBED_TEXT_SCRIPT}
      DEPENDS ${CMAKE_SOURCE_DIR}/${file} ${HOARDWICK_EMBED_TEXT_SCRIPT}
      COMMENT "Embedding ${file} as ${symbol}"
      VERBATIM)
    add_custom_target(${maker} DEPENDS ${header})
  endif()
  add_dependencies(${target} ${maker})
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/embedded)
endfunction()
