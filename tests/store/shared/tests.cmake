# The same VTODO texts read through the local store's and the desktop store's adapters (and KDE's,
# when it is built), which must come to the same decisions: no daemon, no folder, the readers
# side by side.
add_executable(same_meaning_tests ${CMAKE_CURRENT_LIST_DIR}/same_meaning_test.cc)
target_link_libraries(same_meaning_tests PRIVATE reminders_vdir reminders_eds
  reminders_test_support PkgConfig::LIBICAL GTest::gtest_main)
if(REMINDERS_KDE AND TARGET reminders_akonadi)
  target_link_libraries(same_meaning_tests PRIVATE reminders_akonadi)
  target_compile_definitions(same_meaning_tests PRIVATE REMINDERS_SAME_MEANING_KDE=1)
endif()
gtest_discover_tests(same_meaning_tests PROPERTIES LABELS ical DISCOVERY_TIMEOUT 60)
