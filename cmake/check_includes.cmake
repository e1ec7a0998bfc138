# Checks every #include of the product folders against cmake/layers.cmake:
# a project header only from the folder itself or a folder it uses, a
# third-party header only where its library is linked, nothing from tests/,
# and no conditional compilation outside platform/ (what differs between
# systems lives there). Prints each broken rule as "file: ..." with the line and
# fails when there is one.
#
#   cmake -DSOURCE_DIR=<root> [-DSTAMP=<file>] -P cmake/check_includes.cmake
#
# STAMP, when given, is touched after a clean check (the build's
# include_rules target depends on it).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/layers.cmake)

set(problems "")
macro(problem text)
  list(APPEND problems "${text}")
endmacro()

# True (in ${out}) when the header `name` matches one of the patterns: a
# pattern ending in "/" is a folder of headers, any other a header's name.
function(header_matches out name)
  set(${out} FALSE PARENT_SCOPE)
  foreach(pattern ${ARGN})
    if(pattern STREQUAL "*" OR name STREQUAL pattern)
      set(${out} TRUE PARENT_SCOPE)
    elseif(pattern MATCHES "/$")
      string(FIND "${name}" "${pattern}" at)
      if(at EQUAL 0)
        set(${out} TRUE PARENT_SCOPE)
      endif()
    endif()
  endforeach()
endfunction()

foreach(folder ${HW_FOLDERS})
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cc)
  set(allowed ${folder} ${HW_USES_${folder}})
  string(REPLACE ";" ", " allowed_text "${allowed}")
  foreach(source ${sources})
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*(include|if)")
    foreach(line ${lines})
      set(where "${source}")
      if(line MATCHES "^[ \t]*#[ \t]*if")
        if(NOT folder STREQUAL "platform")
          problem("${where}: conditional compilation outside platform/: ${line}")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(name ${CMAKE_MATCH_1})
        if(NOT name MATCHES "^([a-z_]+)/")
          problem("${where}: \"${name}\" is not named by its path from the source root")
        else()
          set(target_folder ${CMAKE_MATCH_1})
          list(FIND allowed ${target_folder} found)
          if(found EQUAL -1)
            problem("${where}: ${folder}/ may not include ${name} (it uses: ${allowed_text})")
          endif()
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(name ${CMAKE_MATCH_1})
        # The C++ standard library: names without a point or a folder.
        if(name MATCHES "^[a-z_]+$")
          continue()
        endif()
        header_matches(ok ${name} ${HW_HEADERS_${folder}})
        header_matches(denied ${name} ${HW_HEADERS_NOT_${folder}})
        if(NOT ok OR denied)
          problem("${where}: ${folder}/ may not include <${name}>")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems count)
  foreach(p ${problems})
    message("${p}")
  endforeach()
  message(FATAL_ERROR "${count} include rule(s) broken; the rules: cmake/layers.cmake")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
