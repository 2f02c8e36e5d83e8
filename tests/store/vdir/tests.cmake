# Tests of the local iCalendar store: its parts here, and in scenarios/ the built helper run
# against a store folder as its host runs it.
file(GLOB VDIR_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/scenarios/*_test.cc)
list(FILTER VDIR_TEST_SOURCES EXCLUDE REGEX "/peer_test\\.cc$")
add_executable(vdir_tests ${VDIR_TEST_SOURCES})
target_link_libraries(vdir_tests PRIVATE reminders_vdir reminders_test_support
  PkgConfig::LIBICAL GTest::gtest_main)
target_compile_definitions(vdir_tests PRIVATE
  REMINDERS_HELPER_PATH="$<TARGET_FILE:reminders-helper>")
add_dependencies(vdir_tests reminders-helper)
gtest_discover_tests(vdir_tests PROPERTIES LABELS vdir DISCOVERY_TIMEOUT 60)

# The helper and todoman, a task manager that reads and writes the same list folders. Debian
# names its command todoman; installed from its own sources it is todo (which, on Debian, may
# also be devtodo's: only a todo that says it is todoman counts). Without it the test is left out.
find_program(REMINDERS_TODOMAN NAMES todoman)
if(NOT REMINDERS_TODOMAN)
  find_program(_todo NAMES todo)
  if(_todo)
    execute_process(COMMAND ${_todo} --version OUTPUT_VARIABLE _todo_version
      ERROR_QUIET TIMEOUT 20)
    if(_todo_version MATCHES "todoman")
      set(REMINDERS_TODOMAN ${_todo} CACHE FILEPATH "todoman's command" FORCE)
    endif()
  endif()
endif()
if(REMINDERS_TODOMAN)
  add_executable(vdir_peer_tests ${CMAKE_CURRENT_LIST_DIR}/scenarios/peer_test.cc)
  target_link_libraries(vdir_peer_tests PRIVATE reminders_vdir reminders_test_support
    PkgConfig::LIBICAL GTest::gtest_main)
  target_compile_definitions(vdir_peer_tests PRIVATE
    REMINDERS_HELPER_PATH="$<TARGET_FILE:reminders-helper>"
    REMINDERS_TODOMAN_PATH="${REMINDERS_TODOMAN}"
    REMINDERS_LOCAL_STORE_DOC_PATH="${PROJECT_SOURCE_DIR}/docs/local-store.md")
  add_dependencies(vdir_peer_tests reminders-helper)
  gtest_discover_tests(vdir_peer_tests PROPERTIES LABELS peer DISCOVERY_TIMEOUT 60)
else()
  message(STATUS "todoman not found: the interoperability test with it is left out")
endif()

# A close checked against an independent expansion of the series: python-dateutil's rrule, reading
# the files through python-icalendar (todoman's own libraries), expands the series before the
# close and the two files after it. Only a Python 3 that has both counts; Debian's is tried first,
# since one a user installed elsewhere on PATH may lack them. Without one the test is left out.
set(_rrule_pythons /usr/bin/python3)
find_program(_python_on_path NAMES python3)
if(_python_on_path)
  list(APPEND _rrule_pythons ${_python_on_path})
endif()
unset(REMINDERS_RRULE_PYTHON)
foreach(_python IN LISTS _rrule_pythons)
  if(EXISTS ${_python})
    execute_process(COMMAND ${_python} -c "import icalendar, dateutil.rrule, pytz"
      RESULT_VARIABLE _rrule_python_result OUTPUT_QUIET ERROR_QUIET TIMEOUT 20)
    if(_rrule_python_result EQUAL 0)
      set(REMINDERS_RRULE_PYTHON ${_python})
      break()
    endif()
  endif()
endforeach()
if(REMINDERS_RRULE_PYTHON)
  add_test(NAME SeriesExpansion.ACloseDividesTheSeriesAndLosesNothing
    COMMAND ${REMINDERS_RRULE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/scenarios/series_expansion_test.py
      $<TARGET_FILE:reminders-helper>)
  set_tests_properties(SeriesExpansion.ACloseDividesTheSeriesAndLosesNothing PROPERTIES
    LABELS peer TIMEOUT 120)
else()
  message(STATUS "python3 with icalendar and dateutil not found: the series expansion test is left out")
endif()
