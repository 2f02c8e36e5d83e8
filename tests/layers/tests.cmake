# The order of the layers (see the top-level CMakeLists.txt) held against every include of src/.
# Label layers; it reads the sources only, so it needs nothing built.
add_executable(layers_tests ${CMAKE_CURRENT_LIST_DIR}/layers_test.cc)
target_include_directories(layers_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(layers_tests PRIVATE GTest::gtest_main)
target_compile_definitions(layers_tests PRIVATE REMINDERS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
gtest_discover_tests(layers_tests PROPERTIES LABELS layers DISCOVERY_TIMEOUT 60)
