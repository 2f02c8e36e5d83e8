# The crash test: the built helper changing items of one list in several processes beside an
# outside writer, killed at random moments. Label stress.
add_executable(stress_tests ${CMAKE_CURRENT_LIST_DIR}/crash_test.cc)
target_link_libraries(stress_tests PRIVATE reminders_test_support GTest::gtest_main)
target_compile_definitions(stress_tests PRIVATE
  REMINDERS_HELPER_PATH="$<TARGET_FILE:reminders-helper>")
add_dependencies(stress_tests reminders-helper)
gtest_discover_tests(stress_tests PROPERTIES LABELS stress TIMEOUT 120 DISCOVERY_TIMEOUT 60)
# strace delays the helper's renames for the test of the windows between its swaps; without
# it that test is left out.
find_program(REMINDERS_STRACE NAMES strace)
if(REMINDERS_STRACE)
  target_compile_definitions(stress_tests PRIVATE REMINDERS_STRACE_PATH="${REMINDERS_STRACE}")
else()
  message(STATUS "strace not found: the test of a save's swap windows is left out")
endif()
