# The local iCalendar store, the backend on systems without EventKit.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
file(GLOB VDIR_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
add_library(reminders_backend STATIC ${VDIR_SOURCES})
find_library(REMINDERS_LIBICAL_STATIC NAMES libical.a)
if(REMINDERS_STATIC_LINK AND REMINDERS_LIBICAL_STATIC)
  # libical's archive for the statically linked helper (see REMINDERS_STATIC_LINK), followed
  # by the ICU it calls.
  target_link_libraries(reminders_backend PUBLIC reminders_core PRIVATE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:REMINDERS_STATIC_LINK>>,${REMINDERS_LIBICAL_STATIC};reminders_icu,PkgConfig::LIBICAL>")
else()
  target_link_libraries(reminders_backend PUBLIC reminders_core PRIVATE PkgConfig::LIBICAL)
endif()
target_compile_options(reminders_backend PRIVATE -Wall -Wextra)
