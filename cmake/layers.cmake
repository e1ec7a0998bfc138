# The folders of the source tree and what each may use: the one place the
# arrows of docs/architecture.md are written down. hoardwick_library()
# links each folder's target to the targets of the folders it uses, and
# cmake/check_includes.cmake fails the build on an #include that breaks
# these rules.
#
#   HW_USES_<folder>     project folders whose headers it may include
#   HW_HEADERS_<folder>  third-party headers it may include ("curl/" is a
#                        folder of headers); "*" for any system header
#                        (platform/ only). The C++ standard library's
#                        headers are open to every folder.
set(HW_FOLDERS core config platform console formats net browser dltool util app)

set(HW_USES_core "")
set(HW_USES_config "")
set(HW_USES_platform core)
set(HW_USES_console core platform)
set(HW_USES_formats core platform)
set(HW_USES_net core platform config)
set(HW_USES_browser core platform console formats net)
set(HW_USES_dltool core platform console net)
set(HW_USES_util core platform formats browser)
set(HW_USES_app core platform console formats net browser dltool util config)

set(HW_HEADERS_core "")
set(HW_HEADERS_config "")
set(HW_HEADERS_platform "*")
set(HW_HEADERS_console nlohmann/)
set(HW_HEADERS_formats gumbo.h spng.h unzip.h)
set(HW_HEADERS_net curl/)
set(HW_HEADERS_browser nlohmann/)
set(HW_HEADERS_dltool "")
set(HW_HEADERS_util "")
set(HW_HEADERS_app nlohmann/ utf8proc.h)
# Headers of the libraries above that platform/ must not reach for either:
# it holds only what differs between systems.
set(HW_HEADERS_NOT_platform curl/ gumbo.h spng.h nlohmann/ utf8proc.h)
