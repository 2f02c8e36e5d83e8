# The iCalendar pieces both the local and the desktop store use (content lines, date values,
# zones, a series' next occurrence): library reminders_ical, linking libical (its archive for
# the statically linked helper, see REMINDERS_STATIC_LINK). Included by each backend that needs
# it; made once.
if(NOT TARGET reminders_ical)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
  find_library(REMINDERS_LIBICAL_STATIC NAMES libical.a)
  if(REMINDERS_STATIC_LINK AND REMINDERS_LIBICAL_STATIC)
    # libical's archive for the static helper, followed by the ICU it calls.
    set(_ical_libical
      "$<IF:$<BOOL:$<TARGET_PROPERTY:REMINDERS_STATIC_LINK>>,${REMINDERS_LIBICAL_STATIC};reminders_icu,PkgConfig::LIBICAL>")
  else()
    set(_ical_libical PkgConfig::LIBICAL)
  endif()
  reminders_sources(_ical ical)
  reminders_layer(reminders_ical ical SOURCES ${_ical}
    LINKS reminders_time reminders_text reminders_os)
  target_link_libraries(reminders_ical PUBLIC ${_ical_libical})
endif()
