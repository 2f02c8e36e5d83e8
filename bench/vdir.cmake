# The local store's benchmark: the store generator, the floors and the driver that runs them with
# the helper (not run in CI: build with -DREMINDERS_BENCH=ON and run vdir_store_driver).
add_executable(vdir_gen ${CMAKE_CURRENT_LIST_DIR}/vdir_gen.cc)
add_executable(vdir_floor ${CMAKE_CURRENT_LIST_DIR}/vdir_floor.cc)
target_link_libraries(vdir_floor PRIVATE Threads::Threads)
add_executable(trivial ${CMAKE_CURRENT_LIST_DIR}/trivial.c)
# Static, as the helper is: the start-up floor without the dynamic loader.
if(REMINDERS_LIBC_STATIC)
  target_link_options(trivial PRIVATE -static)
endif()
add_executable(vdir_store_driver ${CMAKE_CURRENT_LIST_DIR}/vdir_store_driver.cc)
target_compile_definitions(vdir_store_driver PRIVATE
  VDIR_GEN_PATH="$<TARGET_FILE:vdir_gen>" VDIR_FLOOR_PATH="$<TARGET_FILE:vdir_floor>"
  TRIVIAL_PATH="$<TARGET_FILE:trivial>" HELPER_PATH="$<TARGET_FILE:reminders-helper>")
add_dependencies(vdir_store_driver vdir_gen vdir_floor trivial reminders-helper)

# Time zones: the start-up cost of the zone source and a file of many zones.
add_executable(vdir_zones_driver ${CMAKE_CURRENT_LIST_DIR}/vdir_zones_driver.cc)
target_compile_definitions(vdir_zones_driver PRIVATE
  VDIR_FLOOR_PATH="$<TARGET_FILE:vdir_floor>" HELPER_PATH="$<TARGET_FILE:reminders-helper>")
add_dependencies(vdir_zones_driver vdir_floor reminders-helper)

# The next occurrence of a series, in the number of values it excludes.
add_executable(next_occurrence_bench ${CMAKE_CURRENT_LIST_DIR}/next_occurrence_bench.cc)
target_link_libraries(next_occurrence_bench PRIVATE reminders_ical benchmark::benchmark)
