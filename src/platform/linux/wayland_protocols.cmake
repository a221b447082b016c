# Client code for the Wayland protocols the Wayland session needs beyond the
# core ones: generated with wayland-scanner from the protocol files in
# protocols/ into the build tree, compiled into lorvo_core, with the headers
# reachable as "wayland/<name>-client-protocol.h".
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
pkg_check_modules(GTK_LAYER_SHELL REQUIRED IMPORTED_TARGET gtk-layer-shell-0)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

set(LORVO_WAYLAND_GEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/wayland_gen)
file(MAKE_DIRECTORY ${LORVO_WAYLAND_GEN_DIR}/wayland)
file(GLOB LORVO_WAYLAND_PROTOCOLS CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/protocols/*.xml)

set(LORVO_WAYLAND_GEN_SOURCES "")
foreach(xml ${LORVO_WAYLAND_PROTOCOLS})
  get_filename_component(name ${xml} NAME_WE)
  set(header ${LORVO_WAYLAND_GEN_DIR}/wayland/${name}-client-protocol.h)
  set(code ${LORVO_WAYLAND_GEN_DIR}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header}
    COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
    DEPENDS ${xml} VERBATIM)
  add_custom_command(OUTPUT ${code}
    COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
    DEPENDS ${xml} VERBATIM)
  list(APPEND LORVO_WAYLAND_GEN_SOURCES ${header} ${code})
endforeach()

target_sources(lorvo_core PRIVATE ${LORVO_WAYLAND_GEN_SOURCES})
target_include_directories(lorvo_core PUBLIC ${LORVO_WAYLAND_GEN_DIR})
target_link_libraries(lorvo_core PUBLIC
  PkgConfig::WAYLAND_CLIENT PkgConfig::XKBCOMMON PkgConfig::GTK_LAYER_SHELL)
