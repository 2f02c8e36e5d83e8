find_package(GTest REQUIRED)
include(GoogleTest)

# Every target made below is test code and is built with the warnings of the production code.
get_property(_targets_before_tests DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)

# The store double and the process harness shared by the core tests.
add_library(reminders_test_support STATIC
  tests/support/fake_store.cc tests/support/child_run.cc)
target_include_directories(reminders_test_support PUBLIC tests)
target_link_libraries(reminders_test_support PUBLIC reminders_core GTest::gtest)

# Tests of the portable core, run against the double.
file(GLOB CORE_TEST_SOURCES CONFIGURE_DEPENDS
  tests/cli/*_test.cc tests/answer/*_test.cc tests/store/*_test.cc tests/commands/*_test.cc
  tests/text/*_test.cc tests/time/*_test.cc tests/os/*_test.cc)
add_executable(core_tests ${CORE_TEST_SOURCES})
target_link_libraries(core_tests PRIVATE reminders_test_support GTest::gtest_main)
gtest_discover_tests(core_tests PROPERTIES LABELS core DISCOVERY_TIMEOUT 60)

include(${CMAKE_CURRENT_LIST_DIR}/layers/tests.cmake)

# The iCalendar pieces the file-based backends share, then the backend tests, each in its own
# folder.
if(NOT (APPLE OR REMINDERS_EVENTKIT_STANDIN))
  include(${CMAKE_CURRENT_LIST_DIR}/ical/tests.cmake)
endif()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/store/vdir/tests.cmake AND NOT (APPLE OR REMINDERS_EVENTKIT_STANDIN))
  include(${CMAKE_CURRENT_LIST_DIR}/store/vdir/tests.cmake)
endif()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/caldav/tests.cmake AND NOT (APPLE OR REMINDERS_EVENTKIT_STANDIN))
  include(${CMAKE_CURRENT_LIST_DIR}/caldav/tests.cmake)
endif()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/store/eventkit/tests.cmake AND REMINDERS_EVENTKIT_STANDIN)
  include(${CMAKE_CURRENT_LIST_DIR}/store/eventkit/tests.cmake)
endif()

if(REMINDERS_DESKTOP)
  include(${CMAKE_CURRENT_LIST_DIR}/store/eds/tests.cmake)
  if(NOT (APPLE OR REMINDERS_EVENTKIT_STANDIN))
    include(${CMAKE_CURRENT_LIST_DIR}/store/shared/tests.cmake)
  endif()
endif()
if(REMINDERS_KDE)
  include(${CMAKE_CURRENT_LIST_DIR}/store/akonadi/tests.cmake)
endif()

# The crash test and the manual page's examples run the built helper of the local store.
if(NOT (APPLE OR REMINDERS_EVENTKIT_STANDIN))
  include(${CMAKE_CURRENT_LIST_DIR}/stress/tests.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/doc/tests.cmake)
endif()

# The Debian packages, built, installed and run (label package), in the one build tree that
# asks for them.
option(REMINDERS_PACKAGE_TESTS "Test the Debian packages (scripts/package) in this build tree" OFF)
if(REMINDERS_PACKAGE_TESTS)
  include(${CMAKE_CURRENT_LIST_DIR}/package/tests.cmake)
endif()

get_property(_targets_after_tests DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(_target IN LISTS _targets_after_tests)
  get_target_property(_type ${_target} TYPE)
  if(NOT _target IN_LIST _targets_before_tests AND NOT _type STREQUAL "INTERFACE_LIBRARY"
     AND NOT _type STREQUAL "UTILITY")
    reminders_warnings(${_target})
  endif()
endforeach()
