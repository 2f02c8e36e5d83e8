# Tests of the local iCalendar store: the store itself, and the built helper run against it.
file(GLOB VDIR_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
add_executable(vdir_tests ${VDIR_TEST_SOURCES})
target_link_libraries(vdir_tests PRIVATE reminders_backend reminders_test_support
  PkgConfig::LIBICAL GTest::gtest_main)
target_compile_definitions(vdir_tests PRIVATE
  REMINDERS_HELPER_PATH="$<TARGET_FILE:reminders-helper>")
add_dependencies(vdir_tests reminders-helper)
gtest_discover_tests(vdir_tests PROPERTIES LABELS vdir DISCOVERY_TIMEOUT 60)
