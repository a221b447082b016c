# The extension the application loads into its web process: the pages'
# event feed. It is built into web-extensions/ beside the executable, where
# the application looks first, and installed where it looks next.
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
include(GNUInstallDirs)
set(LORVO_WEB_EXTENSIONS_INSTALL_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/lorvo/web-extensions)

add_library(lorvo_web_process MODULE ${CMAKE_CURRENT_LIST_DIR}/event_feed_extension.cpp)
target_include_directories(lorvo_web_process PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lorvo_web_process PRIVATE PkgConfig::WEBKIT_EXTENSION)
set_target_properties(lorvo_web_process PROPERTIES
  PREFIX "lib" OUTPUT_NAME "lorvo-web-process"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src/web-extensions)
install(TARGETS lorvo_web_process LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/lorvo/web-extensions)

target_compile_definitions(lorvo_core PUBLIC
  LORVO_WEB_EXTENSIONS_INSTALL_DIR="${LORVO_WEB_EXTENSIONS_INSTALL_DIR}")
# Built with the core, so every program of the build that shows pages has it.
add_dependencies(lorvo_core lorvo_web_process)
