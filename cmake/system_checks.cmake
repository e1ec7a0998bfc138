# Which system calls beyond POSIX the platform code may use. Each found call
# reaches platform/ as HW_HAVE_<NAME>=1, each missing one as =0, and the code
# there then takes its portable way instead (Linux has every call; macOS and
# the BSDs lack most of them).
#
# HOARDWICK_PORTABLE_FALLBACKS=ON takes every call as missing, so that a
# Linux build runs the portable ways (scripts/test --fallbacks).

include(CheckSymbolExists)
include(CheckStructHasMember)

option(HOARDWICK_PORTABLE_FALLBACKS "build the portable fallback of every system call beyond POSIX" OFF)

# Sets HW_HAVE_<name> in the caller's scope to 1 or 0: whether `symbol` is
# declared by `header`, with _GNU_SOURCE (glibc declares its extensions only
# then).
function(hoardwick_check_symbol name symbol header)
  if(HOARDWICK_PORTABLE_FALLBACKS)
    set(HW_HAVE_${name} 0 PARENT_SCOPE)
    return()
  endif()
  set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
  set(CMAKE_REQUIRED_QUIET ON)
  check_symbol_exists(${symbol} "${header}" HOARDWICK_SYSTEM_HAS_${symbol})
  if(HOARDWICK_SYSTEM_HAS_${symbol})
    set(HW_HAVE_${name} 1 PARENT_SCOPE)
  else()
    set(HW_HAVE_${name} 0 PARENT_SCOPE)
  endif()
endfunction()

# Gives `target` (the platform library) the HW_HAVE_ definitions. Nothing on
# Windows, whose platform files call none of these.
function(hoardwick_system_checks target)
  if(WIN32)
    return()
  endif()
  hoardwick_check_symbol(PIPE2 pipe2 "unistd.h")
  hoardwick_check_symbol(RENAMEAT2 renameat2 "stdio.h")
  hoardwick_check_symbol(RENAME_NOREPLACE RENAME_NOREPLACE "stdio.h")
  if(NOT HW_HAVE_RENAME_NOREPLACE)
    set(HW_HAVE_RENAMEAT2 0)
  endif()
  # macOS's rename that refuses to replace.
  hoardwick_check_symbol(RENAMEX_NP renamex_np "stdio.h")
  hoardwick_check_symbol(RENAME_EXCL RENAME_EXCL "stdio.h")
  if(NOT HW_HAVE_RENAME_EXCL)
    set(HW_HAVE_RENAMEX_NP 0)
  endif()
  hoardwick_check_symbol(SYNC_FILE_RANGE sync_file_range "fcntl.h")
  hoardwick_check_symbol(CLOSE_RANGE close_range "unistd.h")
  hoardwick_check_symbol(ADDCLOSEFROM posix_spawn_file_actions_addclosefrom_np "spawn.h")
  # /proc/PID/stat, the start time of any process (Linux's procfs). Not a
  # declaration, so looked for on the building system; a cross build takes
  # it as missing.
  if(NOT HOARDWICK_PORTABLE_FALLBACKS AND NOT CMAKE_CROSSCOMPILING AND EXISTS /proc/self/stat)
    set(HW_HAVE_PROC_STAT 1)
  else()
    set(HW_HAVE_PROC_STAT 0)
  endif()
  # Nanosecond file times: st_mtim (POSIX), or st_mtimespec where the two
  # differ (macOS). Not forced: Linux has no st_mtimespec, so the other way
  # cannot be built here.
  set(CMAKE_REQUIRED_QUIET ON)
  check_struct_has_member("struct stat" st_mtim "sys/stat.h" HOARDWICK_SYSTEM_HAS_ST_MTIM LANGUAGE CXX)
  if(HOARDWICK_SYSTEM_HAS_ST_MTIM)
    set(HW_HAVE_ST_MTIM 1)
  else()
    set(HW_HAVE_ST_MTIM 0)
  endif()

  set(definitions)
  foreach(name PIPE2 RENAMEAT2 RENAMEX_NP SYNC_FILE_RANGE CLOSE_RANGE ADDCLOSEFROM PROC_STAT ST_MTIM)
    list(APPEND definitions HW_HAVE_${name}=${HW_HAVE_${name}})
  endforeach()
  message(STATUS "system calls of the platform code: ${definitions}")
  target_compile_definitions(${target} PRIVATE ${definitions})
endfunction()
