# libFuzzer targets (clang only), built with -DREMINDERS_FUZZ=ON. The whole build is
# instrumented for coverage and built with AddressSanitizer and UndefinedBehaviorSanitizer (see
# the top-level CMakeLists.txt); each target links libFuzzer's main. Seed inputs are in
# fuzz/corpus/TARGET/, dictionaries in fuzz/dict/.
add_library(reminders_fuzz_support STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/fake_store.cc
  ${CMAKE_SOURCE_DIR}/tests/support/child_run.cc
  ${CMAKE_CURRENT_LIST_DIR}/support/forked_run.cc)
target_include_directories(reminders_fuzz_support PUBLIC ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(reminders_fuzz_support PUBLIC reminders_core)

set(REMINDERS_FUZZ_TARGETS since_reader due_reader answer_writer command_line item_change)
foreach(target IN LISTS REMINDERS_FUZZ_TARGETS)
  add_executable(fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cc)
  target_link_libraries(fuzz_${target} PRIVATE reminders_fuzz_support)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()
target_link_libraries(fuzz_item_change PRIVATE reminders_vdir)
