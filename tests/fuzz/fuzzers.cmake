# The fuzz targets (tests/fuzz/CMakeLists.txt) as a build of their own with
# clang, made with the main build, and one short run of each from its kept
# corpus as a test. scripts/fuzz runs them longer.
find_program(LORVO_FUZZ_CLANG NAMES clang++-14 clang++)
set(LORVO_FUZZERS command_args remote_wire agent_api_request keyboard_wire signin_callback
    pcm_upload storage_paths)
if(LORVO_FUZZ_CLANG)
  include(ExternalProject)
  set(LORVO_FUZZ_BUILD ${CMAKE_BINARY_DIR}/fuzz)
  set(launcher "")
  if(CCACHE_PROGRAM)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
  endif()
  ExternalProject_Add(lorvo_fuzzers
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz
    BINARY_DIR ${LORVO_FUZZ_BUILD}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${LORVO_FUZZ_CLANG} -DCMAKE_BUILD_TYPE=RelWithDebInfo ${launcher}
    # Its own build tool does not share the outer job limit: two jobs.
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${LORVO_FUZZ_BUILD} -j 2
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  foreach(name ${LORVO_FUZZERS})
    add_test(NAME fuzz_${name}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz --build ${LORVO_FUZZ_BUILD} --seconds 4
                     ${name})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 180)
  endforeach()
else()
  message(WARNING "clang++ not found: the fuzz targets are not built (deps/debian-packages.txt)")
endif()
