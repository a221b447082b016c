# How the tests of one folder meet the headless desktop, and their
# registration with ctest.
#
# ./test starts one desktop (tests/env/desktop) and runs ctest inside it.
# Tests of an ordinary folder run side by side there. A folder holding a file
# named SERIAL drives the desktop. A SERIAL that names no suite (empty, or a
# few words on why) makes every suite of the folder serial; otherwise SERIAL
# names the suites, one a line, each with its way, and holds nothing else but
# comments (from a "#" on):
#
#   serial       label "serial" and the lock "desktop_input": one test at a
#                time on the shared desktop, after the others have finished
#                (synthetic input, keyboard focus, grabs, pointer, monitors,
#                pixels read off the screen)
#   own-desktop  label "own_desktop": each test starts a headless desktop of
#                its own (tests/env/own-desktop) and runs beside the others
#                (it reaches the application through WebDriver and its page,
#                or through windows, buses and sound of its own display)
#
# A suite of such a folder that SERIAL does not name is serial; a name that is
# no suite of the folder stops the configuration.

set(LORVO_OWN_DESKTOP_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/env/own-desktop)

# The GoogleTest filter that selects every test of `suites`, parameterised
# instantiations ("Prefix/Suite.name/0") included.
function(lorvo_suites_filter out)
  set(patterns "")
  foreach(suite ${ARGN})
    list(APPEND patterns "${suite}.*" "*/${suite}.*")
  endforeach()
  string(JOIN ":" filter ${patterns})
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# The suites the test files `sources` define.
function(lorvo_suites_defined out)
  set(suites "")
  foreach(src ${ARGN})
    file(STRINGS ${src} lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\([A-Za-z0-9_]+,")
    foreach(line ${lines})
      string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+),.*" "\\1" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out} ${suites} PARENT_SCOPE)
endfunction()

# Registers the tests of target `target`, built from `sources` in folder
# `folder`, with the way SERIAL gives each suite.
function(lorvo_discover_tests target folder)
  set(sources ${ARGN})
  set(common DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  set(serial_properties TIMEOUT 300 RESOURCE_LOCK desktop_input LABELS serial)
  set(marker ${folder}/SERIAL)
  if(NOT EXISTS ${marker})
    gtest_discover_tests(${target} ${common} PROPERTIES TIMEOUT 300)
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${marker})

  set(entry "^([A-Za-z0-9_]+)[ \t]+(serial|own-desktop)$")
  set(own "")
  set(named "")
  set(other "")
  file(STRINGS ${marker} lines)
  foreach(line ${lines})
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "${entry}")
      list(APPEND other "${line}")
      continue()
    endif()
    list(APPEND named ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_2 STREQUAL "own-desktop")
      list(APPEND own ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT named)
    gtest_discover_tests(${target} ${common} PROPERTIES ${serial_properties})
    return()
  endif()
  foreach(line ${other})
    message(FATAL_ERROR "${marker}: \"${line}\" is neither \"<Suite> serial|own-desktop\" nor a comment")
  endforeach()

  lorvo_suites_defined(defined ${sources})
  foreach(suite ${named})
    if(NOT suite IN_LIST defined)
      message(FATAL_ERROR "${marker} names ${suite}, which no test file of ${folder} defines")
    endif()
  endforeach()

  if(NOT own)
    gtest_discover_tests(${target} ${common} PROPERTIES ${serial_properties})
    return()
  endif()
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${LORVO_OWN_DESKTOP_LAUNCHER})
  lorvo_suites_filter(own_filter ${own})
  gtest_discover_tests(${target} ${common} TEST_FILTER "${own_filter}"
    PROPERTIES TIMEOUT 300 LABELS own_desktop ENVIRONMENT LORVO_TEST_OWN_DESKTOP=1)
  gtest_discover_tests(${target} ${common} TEST_FILTER "-${own_filter}"
    PROPERTIES ${serial_properties})
endfunction()
