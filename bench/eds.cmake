# The desktop store's benchmark: the floor (a minimal libecal client), the trivial process and
# the driver that runs them with the desktop helper against the daemons on a private bus (not
# run in CI: build with -DREMINDERS_DESKTOP=ON -DREMINDERS_BENCH=ON and run eds_store_driver).
pkg_check_modules(EDS_BENCH_LIBECAL REQUIRED IMPORTED_TARGET libecal-2.0)
pkg_check_modules(EDS_BENCH_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(eds_floor ${CMAKE_CURRENT_LIST_DIR}/eds_floor.c)
target_link_libraries(eds_floor PRIVATE PkgConfig::EDS_BENCH_LIBECAL Threads::Threads)
if(NOT TARGET trivial)
  add_executable(trivial ${CMAKE_CURRENT_LIST_DIR}/trivial.c)
endif()
add_executable(eds_store_driver ${CMAKE_CURRENT_LIST_DIR}/eds_store_driver.cc
  ${PROJECT_SOURCE_DIR}/tests/store/eds/eds_daemons.cc
  ${PROJECT_SOURCE_DIR}/tests/support/private_bus.cc)
target_include_directories(eds_store_driver PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The daemons' harness reports a list it cannot read back as a test failure.
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()
target_link_libraries(eds_store_driver PRIVATE PkgConfig::EDS_BENCH_GIO GTest::gtest)
target_compile_definitions(eds_store_driver PRIVATE
  EDS_FLOOR_PATH="$<TARGET_FILE:eds_floor>" TRIVIAL_PATH="$<TARGET_FILE:trivial>"
  HELPER_PATH="$<TARGET_FILE:reminders-helper-desktop>")
add_dependencies(eds_store_driver eds_floor trivial reminders-helper-desktop)

# The close of a repeating task, in the number of its EXDATE lines.
add_executable(eds_series_bench ${CMAKE_CURRENT_LIST_DIR}/eds_series_bench.cc)
target_link_libraries(eds_series_bench PRIVATE reminders_eds benchmark::benchmark)
