# The scripted dictation latency run (dictation_bench_main.cpp): the real
# application driven through WebKitWebDriver against the test desktop's
# target application, with the fake cloud service answering at once. Not a
# Google Benchmark and not run by ./test; run it with bench/dictation_bench.sh.
add_executable(bench_dictation ${CMAKE_CURRENT_LIST_DIR}/dictation_bench_main.cpp
  ${PROJECT_SOURCE_DIR}/tests/e2e/webdriver.cpp)
target_include_directories(bench_dictation PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/e2e)
target_compile_definitions(bench_dictation PRIVATE
  LORVO_BINARY="$<TARGET_FILE:lorvo>" LORVO_TARGET_APP="$<TARGET_FILE:lorvo-target-app>"
  LORVO_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tests")
target_link_libraries(bench_dictation PRIVATE lorvo_core lorvo_fakes PkgConfig::X11 PkgConfig::GTK PkgConfig::WEBKIT PkgConfig::ATSPI)
add_dependencies(bench_dictation lorvo lorvo-target-app)
