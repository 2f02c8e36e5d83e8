# The links between README.md and the pages of docs/ (label doc): each names a file and heading
# that exist.
add_executable(doc_link_tests ${CMAKE_CURRENT_LIST_DIR}/links_test.cc)
target_link_libraries(doc_link_tests PRIVATE GTest::gtest_main)
target_include_directories(doc_link_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(doc_link_tests PRIVATE REMINDERS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(doc_link_tests PROPERTIES LABELS doc DISCOVERY_TIMEOUT 60)

# The manual page against the helper's own command table and answer codes, as man renders it, its
# examples run against the built helper, and its installation. Label doc; without man (Debian's
# man-db) the test is left out.
find_program(REMINDERS_MAN NAMES man)
if(REMINDERS_MAN)
  add_executable(doc_tests ${CMAKE_CURRENT_LIST_DIR}/manual_test.cc)
  target_link_libraries(doc_tests PRIVATE reminders_test_support GTest::gtest_main)
  target_compile_definitions(doc_tests PRIVATE
    REMINDERS_HELPER_PATH="$<TARGET_FILE:reminders-helper>"
    REMINDERS_MAN_PATH="${REMINDERS_MAN}"
    REMINDERS_CMAKE_PATH="${CMAKE_COMMAND}"
    REMINDERS_BUILD_DIR="${PROJECT_BINARY_DIR}"
    REMINDERS_MANUAL_PATH="${PROJECT_SOURCE_DIR}/doc/reminders-helper.1"
    REMINDERS_README_PATH="${PROJECT_SOURCE_DIR}/README.md")
  add_dependencies(doc_tests reminders-helper)
  gtest_discover_tests(doc_tests PROPERTIES LABELS doc DISCOVERY_TIMEOUT 60)
else()
  message(STATUS "man not found: the test of the manual page is left out")
endif()
