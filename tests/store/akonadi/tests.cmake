# KDE's helper against Akonadi's own server on a private bus (label akonadi), built and as
# `cmake --install` puts it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(AKONADI_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_program(REMINDERS_AKONADI_DBUS_DAEMON NAMES dbus-daemon)
find_program(REMINDERS_AKONADI_CONTROL NAMES akonadi_control)
find_program(REMINDERS_AKONADI_ICAL_RESOURCE NAMES akonadi_ical_resource)
# A CalDAV list: Radicale on 127.0.0.1, the DAV groupware resource, kwalletd5 for its password;
# the test is skipped, saying which is missing, without one of them.
set(REMINDERS_AKONADI_CALDAV_MISSING "")
foreach(program radicale akonadi_davgroupware_resource kwalletd5)
  find_program(REMINDERS_AKONADI_FOUND_${program} NAMES ${program})
  if(NOT REMINDERS_AKONADI_FOUND_${program})
    string(APPEND REMINDERS_AKONADI_CALDAV_MISSING " ${program}")
  endif()
endforeach()
if(REMINDERS_AKONADI_DBUS_DAEMON AND REMINDERS_AKONADI_CONTROL AND REMINDERS_AKONADI_ICAL_RESOURCE)
  # The tool that sets up lists as KDE's apps do (a Qt program of its own, run by the tests).
  add_executable(akonadi_setup ${CMAKE_CURRENT_LIST_DIR}/akonadi_setup.cc)
  target_link_libraries(akonadi_setup PRIVATE KF5::AkonadiCore Qt5::Core Qt5::DBus)
  add_executable(akonadi_tests ${CMAKE_CURRENT_LIST_DIR}/kde_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/install_test.cc ${CMAKE_CURRENT_LIST_DIR}/caldav_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/akonadi_session.cc ${PROJECT_SOURCE_DIR}/tests/support/private_bus.cc
    ${PROJECT_SOURCE_DIR}/tests/caldav/http_client.cc)
  target_link_libraries(akonadi_tests PRIVATE reminders_test_support reminders_ical
    PkgConfig::AKONADI_TEST_GIO GTest::gtest_main)
  target_compile_definitions(akonadi_tests PRIVATE
    REMINDERS_KDE_HELPER_PATH="$<TARGET_FILE:reminders-helper-kde>"
    AKONADI_SETUP_PATH="$<TARGET_FILE:akonadi_setup>"
    REMINDERS_CMAKE_PATH="${CMAKE_COMMAND}" REMINDERS_BUILD_DIR="${PROJECT_BINARY_DIR}"
    REMINDERS_RADICALE_PATH="${REMINDERS_AKONADI_FOUND_radicale}"
    REMINDERS_AKONADI_CALDAV_MISSING="${REMINDERS_AKONADI_CALDAV_MISSING}")
  add_dependencies(akonadi_tests reminders-helper-kde reminders_akonadi_qt akonadi_setup)
  gtest_discover_tests(akonadi_tests PROPERTIES LABELS akonadi DISCOVERY_TIMEOUT 60)
else()
  message(STATUS "dbus-daemon or Akonadi's server not found: KDE's store's tests are left out")
endif()
