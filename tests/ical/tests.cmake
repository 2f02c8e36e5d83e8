# Tests of the iCalendar pieces both the local and the desktop store use: content lines, date
# values, zones, the search of a series' rule.
file(GLOB ICAL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
add_executable(ical_tests ${ICAL_TEST_SOURCES})
target_link_libraries(ical_tests PRIVATE reminders_ical reminders_test_support
  PkgConfig::LIBICAL GTest::gtest_main)
gtest_discover_tests(ical_tests PROPERTIES LABELS ical DISCOVERY_TIMEOUT 60)
