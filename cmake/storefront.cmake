# Storefront of the production build: the hosts are settings of the build,
# compiled into one translation unit per executable (config/storefront.cc
# for hoardwick; the test build has its own under tests/). Placeholders
# under the reserved .example domain; docs/building.md shows a build
# against a real storefront.
set(HOARDWICK_STOREFRONT_HOST "store.example" CACHE STRING "host[:port] of the purchases page")
set(HOARDWICK_OBJECT_STORE_DOMAIN "objects.store.example" CACHE STRING "domain of the object-storage hosts")
set(HOARDWICK_MIRROR_HOST_PREFIX "mirror" CACHE STRING "first label of the mirror hosts")
set(HOARDWICK_OBJECT_STORE_HOST "files.objects.store.example" CACHE STRING "object-storage host served stream-first")
set(HOARDWICK_CDN_HOST "cdn.store.example" CACHE STRING "CDN download host")
set(HOARDWICK_DRIVE_HOST "drive.google.com" CACHE STRING "Google Drive host")
set(HOARDWICK_CA_BUNDLE "" CACHE STRING "extra trusted CA certificates (PEM); empty: the system store")
# Where chromedrivers are fetched from: the Chrome for Testing endpoints.
set(HOARDWICK_DRIVER_INDEX "https://googlechromelabs.github.io/chrome-for-testing/" CACHE STRING
  "base address of the Chrome for Testing JSON endpoints")

# The definitions the storefront constants of `name` are built from. An
# optional ninth value is the driver index (HOARDWICK_DRIVER_INDEX when
# absent). The waiting limits are 120 s each (300 s for a browser command,
# 14400 s for one video) unless the target sets them (LIMITS of
# hoardwick_storefront_executable).
function(hoardwick_storefront_definitions name host objdomain mirror objhost cdn drive ca)
  set(driver_index "${HOARDWICK_DRIVER_INDEX}")
  if(ARGC GREATER 8)
    set(driver_index "${ARGV8}")
  endif()
  target_compile_definitions(${name} PRIVATE
    HW_STOREFRONT_HOST="${host}" HW_OBJECT_STORE_DOMAIN="${objdomain}"
    HW_MIRROR_HOST_PREFIX="${mirror}" HW_OBJECT_STORE_HOST="${objhost}"
    HW_CDN_HOST="${cdn}" HW_DRIVE_HOST="${drive}" HW_CA_BUNDLE="${ca}"
    HW_DRIVER_INDEX="${driver_index}")
  get_target_property(limits ${name} HOARDWICK_WAITING_LIMITS)
  if(NOT limits)
    set(limits 120 120 120 300 14400)
  endif()
  list(GET limits 0 stall)
  list(GET limits 1 request)
  list(GET limits 2 page_load)
  list(GET limits 3 browser_command)
  list(GET limits 4 video)
  target_compile_definitions(${name} PRIVATE HW_STALL_SECONDS=${stall}
    HW_REQUEST_SECONDS=${request} HW_PAGE_LOAD_SECONDS=${page_load}
    HW_BROWSER_COMMAND_SECONDS=${browser_command} HW_VIDEO_SECONDS=${video})
endfunction()

# Windows programs carry the manifest of cmake/windows (UTF-8 code page,
# long paths).
if(WIN32)
  set(HOARDWICK_MANIFEST ${CMAKE_SOURCE_DIR}/cmake/windows/hoardwick.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/manifest.rc.in ${CMAKE_BINARY_DIR}/manifest.rc)
endif()
function(hoardwick_program name)
  if(WIN32)
    target_sources(${name} PRIVATE ${CMAKE_BINARY_DIR}/manifest.rc)
  endif()
endfunction()

# One executable per storefront: `main` is its entry, `constants` the
# translation unit of its storefront constants, built with the values
# that follow; LIMITS stall request page_load browser_command video, when
# given after them, are the waiting limits in seconds.
function(hoardwick_storefront_executable name main constants host objdomain mirror objhost cdn
         drive ca)
  cmake_parse_arguments(PARSE_ARGV 10 opt "" "" "LIMITS")
  add_executable(${name} ${main} ${constants})
  hoardwick_program(${name})
  target_link_libraries(${name} PRIVATE hw_app)
  if(opt_LIMITS)
    set_target_properties(${name} PROPERTIES HOARDWICK_WAITING_LIMITS "${opt_LIMITS}")
  endif()
  hoardwick_storefront_definitions(${name} "${host}" "${objdomain}" "${mirror}" "${objhost}"
    "${cdn}" "${drive}" "${ca}" ${opt_UNPARSED_ARGUMENTS})
endfunction()
