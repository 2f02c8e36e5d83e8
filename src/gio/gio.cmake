# What the backends on GIO share (the session bus, the questions to its daemon, bounded calls):
# library reminders_gio, linking GIO. Included by each backend that needs it; made once.
if(NOT TARGET reminders_gio)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(REMINDERS_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  reminders_sources(_gio gio)
  reminders_layer(reminders_gio gio SOURCES ${_gio}
    LINKS reminders_seam reminders_os PkgConfig::REMINDERS_GIO Threads::Threads)
endif()
