find_package(benchmark REQUIRED)

file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_bench.cc)
# The benchmarks of the iCalendar layer and of the desktop store need those layers, which only the
# backends bring (vdir.cmake, eds.cmake).
list(FILTER BENCH_SOURCES EXCLUDE REGEX "/(next_occurrence|eds_series)_bench\\.cc$")
foreach(src ${BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE reminders_core benchmark::benchmark)
endforeach()

if(NOT (APPLE OR REMINDERS_EVENTKIT_STANDIN))
  include(${CMAKE_CURRENT_LIST_DIR}/vdir.cmake)
endif()

if(REMINDERS_DESKTOP)
  include(${CMAKE_CURRENT_LIST_DIR}/eds.cmake)
endif()

if(REMINDERS_KDE)
  include(${CMAKE_CURRENT_LIST_DIR}/kde.cmake)
endif()
