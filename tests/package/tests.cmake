# The Debian packages of the three helpers (label package): scripts/package builds them from the
# source tree into its build/packages/, then they are checked, installed, run and removed (see
# package_test.sh for where they are installed: REMINDERS_PACKAGE_INSTALL). The package build
# has a build tree of its own under build/package/ and uses every core, so the test runs alone.
# Only the build trees given -DREMINDERS_PACKAGE_TESTS=ON have it (scripts/test's plain one).
if(NOT REMINDERS_DESKTOP OR NOT REMINDERS_KDE)
  message(FATAL_ERROR "REMINDERS_PACKAGE_TESTS needs REMINDERS_DESKTOP and REMINDERS_KDE: the test runs every helper")
endif()
if(NOT TARGET akonadi_setup)
  message(FATAL_ERROR "REMINDERS_PACKAGE_TESTS needs Akonadi's server and ical resource: scripts/setup --tests installs them")
endif()
foreach(_tool dpkg-buildpackage dh lintian dbus-run-session dbus-daemon man readelf strings objdump)
  string(MAKE_C_IDENTIFIER "REMINDERS_PACKAGE_${_tool}" _var)
  find_program(${_var} NAMES ${_tool})
  if(NOT ${_var})
    message(FATAL_ERROR "REMINDERS_PACKAGE_TESTS needs ${_tool}: scripts/setup --tests installs it")
  endif()
endforeach()

# What the installed helpers do past status, run by package_test.sh after the install (not a
# test of its own: it needs the packages installed).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PACKAGE_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(package_installed_tests ${CMAKE_CURRENT_LIST_DIR}/installed_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/../store/eds/eds_daemons.cc
  ${CMAKE_CURRENT_LIST_DIR}/../store/akonadi/akonadi_session.cc
  ${PROJECT_SOURCE_DIR}/tests/support/private_bus.cc)
target_link_libraries(package_installed_tests PRIVATE reminders_test_support
  PkgConfig::PACKAGE_TEST_GIO GTest::gtest_main)
# The private Akonadi sets its lists up with the tests' own tool, from this build tree.
target_compile_definitions(package_installed_tests PRIVATE
  AKONADI_SETUP_PATH="$<TARGET_FILE:akonadi_setup>")
add_dependencies(package_installed_tests akonadi_setup)

add_test(NAME package COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${PROJECT_SOURCE_DIR}
  $<TARGET_FILE:package_installed_tests>)
set_tests_properties(package PROPERTIES LABELS package RUN_SERIAL TRUE TIMEOUT 1800)
