# The local iCalendar store, the backend on systems without EventKit: library reminders_vdir.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
file(GLOB VDIR_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
find_library(REMINDERS_LIBICAL_STATIC NAMES libical.a)
if(REMINDERS_STATIC_LINK AND REMINDERS_LIBICAL_STATIC)
  # libical's archive for the statically linked helper (see REMINDERS_STATIC_LINK), followed
  # by the ICU it calls.
  set(_vdir_libical
    "$<IF:$<BOOL:$<TARGET_PROPERTY:REMINDERS_STATIC_LINK>>,${REMINDERS_LIBICAL_STATIC};reminders_icu,PkgConfig::LIBICAL>")
else()
  set(_vdir_libical PkgConfig::LIBICAL)
endif()
reminders_layer(reminders_vdir store/vdir SOURCES ${VDIR_SOURCES}
  LINKS reminders_seam reminders_answer reminders_time reminders_text reminders_os
  Threads::Threads)
target_link_libraries(reminders_vdir PRIVATE ${_vdir_libical})
