# The Debian packages of both helpers (label package): scripts/package builds them from the
# source tree into its build/packages/, then they are checked, installed, run and removed (see
# package_test.sh for where they are installed: REMINDERS_PACKAGE_INSTALL). The package build
# has a build tree of its own under build/package/ and uses every core, so the test runs alone.
# Only the build trees given -DREMINDERS_PACKAGE_TESTS=ON have it (scripts/test's plain one).
foreach(_tool dpkg-buildpackage dh lintian dbus-run-session man readelf strings objdump)
  string(MAKE_C_IDENTIFIER "REMINDERS_PACKAGE_${_tool}" _var)
  find_program(${_var} NAMES ${_tool})
  if(NOT ${_var})
    message(FATAL_ERROR "REMINDERS_PACKAGE_TESTS needs ${_tool}: scripts/setup --tests installs it")
  endif()
endforeach()
add_test(NAME package COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(package PROPERTIES LABELS package RUN_SERIAL TRUE TIMEOUT 1800)
