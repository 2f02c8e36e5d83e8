# The desktop store (evolution-data-server): library reminders_eds, and the helper
# reminders-helper-desktop on it (built with -DREMINDERS_DESKTOP=ON). They link GIO and, through
# reminders_ical (shared with the local store), libical;
# libecal and libedataserver are only compiled against here and opened with dlopen when a store
# instance needs them (see libecal.h), so that `status` loads neither. The helper is dynamic,
# with ICU shared: libedataserver loads ICU itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EDS_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(EDS_LIBECAL REQUIRED libecal-2.0)

# The name dlopen asks for: libecal's SONAME, read from the library the headers belong to.
find_library(REMINDERS_LIBECAL_LIBRARY NAMES ecal-2.0 HINTS ${EDS_LIBECAL_LIBRARY_DIRS} REQUIRED)
execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${REMINDERS_LIBECAL_LIBRARY}
  OUTPUT_VARIABLE _libecal_dynamic ERROR_QUIET)
string(REGEX MATCH "SONAME +([^\n ]+)" _ "${_libecal_dynamic}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "No SONAME found in ${REMINDERS_LIBECAL_LIBRARY}")
endif()
set(REMINDERS_LIBECAL_SONAME ${CMAKE_MATCH_1})

include(${PROJECT_SOURCE_DIR}/src/ical/ical.cmake)
include(${PROJECT_SOURCE_DIR}/src/gio/gio.cmake)
file(GLOB EDS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
reminders_layer(reminders_eds store/eds SOURCES ${EDS_SOURCES}
  LINKS reminders_gio reminders_ical reminders_seam reminders_answer reminders_time reminders_text reminders_os
  PkgConfig::EDS_GIO Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(reminders_eds PRIVATE
  REMINDERS_LIBECAL_SONAME="${REMINDERS_LIBECAL_SONAME}")
# Headers only: no libecal or libedataserver symbol may be linked (the linker refuses one).
target_include_directories(reminders_eds SYSTEM PUBLIC ${EDS_LIBECAL_INCLUDE_DIRS})
target_compile_options(reminders_eds PUBLIC ${EDS_LIBECAL_CFLAGS_OTHER})
