# The EventKit adapter against the stand-in: its conversions and wrappers in process, and every
# command through the built helper as the host runs it.
set(_eventkit_in_process ${CMAKE_CURRENT_LIST_DIR}/conversions_test.mm
  ${CMAKE_CURRENT_LIST_DIR}/store_lifetime_test.mm)
add_executable(eventkit_conversion_tests ${_eventkit_in_process})
set_source_files_properties(${_eventkit_in_process} PROPERTIES
  LANGUAGE CXX COMPILE_OPTIONS "-xobjective-c++")
reminders_warnings(eventkit_conversion_tests)
target_link_libraries(eventkit_conversion_tests PRIVATE reminders_eventkit eventkit_standin
  GTest::gtest_main)
gtest_discover_tests(eventkit_conversion_tests PROPERTIES LABELS eventkit DISCOVERY_TIMEOUT 60)

add_executable(eventkit_command_tests
  ${CMAKE_CURRENT_LIST_DIR}/helper_run.cc ${CMAKE_CURRENT_LIST_DIR}/commands_test.cc)
reminders_warnings(eventkit_command_tests)
target_compile_definitions(eventkit_command_tests PRIVATE
  REMINDERS_HELPER_PATH="$<TARGET_FILE:reminders-helper>")
target_link_libraries(eventkit_command_tests PRIVATE reminders_test_support GTest::gtest_main)
add_dependencies(eventkit_command_tests reminders-helper)
gtest_discover_tests(eventkit_command_tests PROPERTIES LABELS eventkit TIMEOUT 60
  DISCOVERY_TIMEOUT 60)
