# The helper on a store that vdirsyncer syncs with a Radicale CalDAV server on 127.0.0.1, with
# the vdirsyncer configuration docs/local-store.md shows. Without both programs the test is left out.
find_program(REMINDERS_RADICALE NAMES radicale)
find_program(REMINDERS_VDIRSYNCER NAMES vdirsyncer)
if(REMINDERS_RADICALE AND REMINDERS_VDIRSYNCER)
  add_executable(caldav_tests ${CMAKE_CURRENT_LIST_DIR}/round_trip_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/http_client.cc)
  target_link_libraries(caldav_tests PRIVATE reminders_test_support GTest::gtest_main)
  target_compile_definitions(caldav_tests PRIVATE
    REMINDERS_HELPER_PATH="$<TARGET_FILE:reminders-helper>"
    REMINDERS_RADICALE_PATH="${REMINDERS_RADICALE}"
    REMINDERS_VDIRSYNCER_PATH="${REMINDERS_VDIRSYNCER}"
    REMINDERS_LOCAL_STORE_DOC_PATH="${PROJECT_SOURCE_DIR}/docs/local-store.md")
  add_dependencies(caldav_tests reminders-helper)
  gtest_discover_tests(caldav_tests PROPERTIES LABELS caldav DISCOVERY_TIMEOUT 60)
else()
  message(STATUS "radicale or vdirsyncer not found: the CalDAV round-trip test is left out")
endif()
