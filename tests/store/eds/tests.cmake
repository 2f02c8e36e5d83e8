# The desktop helper against evolution-data-server's own daemons on a private bus (label eds).
find_package(PkgConfig REQUIRED)
pkg_check_modules(EDS_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_program(REMINDERS_DBUS_DAEMON NAMES dbus-daemon)
find_program(REMINDERS_EDS_RADICALE NAMES radicale)
if(REMINDERS_DBUS_DAEMON AND EXISTS /usr/libexec/evolution-source-registry)
  add_executable(eds_tests ${CMAKE_CURRENT_LIST_DIR}/desktop_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/eds_daemons.cc ${PROJECT_SOURCE_DIR}/tests/support/private_bus.cc
    ${CMAKE_CURRENT_LIST_DIR}/../../caldav/http_client.cc)
  target_link_libraries(eds_tests PRIVATE reminders_test_support PkgConfig::EDS_TEST_GIO
    GTest::gtest_main)
  target_compile_definitions(eds_tests PRIVATE
    REMINDERS_DESKTOP_HELPER_PATH="$<TARGET_FILE:reminders-helper-desktop>"
    REMINDERS_HELPER_PATH="$<TARGET_FILE:reminders-helper>"
    REMINDERS_RADICALE_PATH="${REMINDERS_EDS_RADICALE}")
  # The two ways the desktop store answers a query, compared in a process of its own.
  add_executable(eds_records_check ${CMAKE_CURRENT_LIST_DIR}/records_check.cc)
  target_link_libraries(eds_records_check PRIVATE reminders_core reminders_eds)
  target_compile_definitions(eds_tests PRIVATE
    REMINDERS_RECORDS_CHECK_PATH="$<TARGET_FILE:eds_records_check>")
  add_dependencies(eds_tests reminders-helper-desktop reminders-helper eds_records_check)
  gtest_discover_tests(eds_tests PROPERTIES LABELS eds DISCOVERY_TIMEOUT 60)
else()
  message(STATUS "dbus-daemon or evolution-data-server not found: the desktop store's tests are left out")
endif()
