# The local iCalendar store, the backend on systems without EventKit: library reminders_vdir.
include(${PROJECT_SOURCE_DIR}/src/ical/ical.cmake)
file(GLOB VDIR_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
reminders_layer(reminders_vdir store/vdir SOURCES ${VDIR_SOURCES}
  LINKS reminders_ical reminders_seam reminders_answer reminders_time reminders_text reminders_os
  Threads::Threads)
