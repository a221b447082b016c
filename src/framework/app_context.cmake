# The application context is generated from the documents in config/: the
# configuration document and one capability document per grant. The
# generator checks them and fails the build with a message naming the file
# and the field when one is malformed. The updater's public key and
# endpoints are build settings that replace the document's values when set.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(LORVO_UPDATER_PUBKEY "" CACHE STRING "Updater signature public key (replaces the configuration's)")
set(LORVO_UPDATER_ENDPOINTS "" CACHE STRING "Updater endpoints, ';'-separated (replace the configuration's)")

set(LORVO_CONFIG_DOCUMENT ${PROJECT_SOURCE_DIR}/config/lorvo.conf.json)
file(GLOB LORVO_CAPABILITY_DOCUMENTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/capabilities/*.json)
list(SORT LORVO_CAPABILITY_DOCUMENTS)
set(LORVO_CONTEXT_GENERATOR ${PROJECT_SOURCE_DIR}/scripts/gen-app-context)
set(LORVO_CONTEXT_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/app_context_compiled.cpp)

set(capability_args "")
foreach(document ${LORVO_CAPABILITY_DOCUMENTS})
  list(APPEND capability_args --capability ${document})
endforeach()
string(REPLACE ";" "\\;" updater_endpoints "${LORVO_UPDATER_ENDPOINTS}")

add_custom_command(
  OUTPUT ${LORVO_CONTEXT_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND Python3::Interpreter ${LORVO_CONTEXT_GENERATOR}
          --config ${LORVO_CONFIG_DOCUMENT} ${capability_args}
          --project-version ${PROJECT_VERSION}
          "--updater-pubkey=${LORVO_UPDATER_PUBKEY}"
          "--updater-endpoints=${updater_endpoints}"
          --output ${LORVO_CONTEXT_SOURCE}
  DEPENDS ${LORVO_CONTEXT_GENERATOR} ${LORVO_CONFIG_DOCUMENT} ${LORVO_CAPABILITY_DOCUMENTS}
  COMMENT "Generating the application context from config/"
  VERBATIM)
target_sources(lorvo_core PRIVATE ${LORVO_CONTEXT_SOURCE})
