# The desktop store (evolution-data-server), built with -DREMINDERS_DESKTOP=ON as the second
# executable reminders-helper-desktop. It links GIO and libical; libecal and libedataserver are
# only compiled against here, and opened with dlopen when a store instance needs them (see
# libecal.h), so that `status` loads neither.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EDS_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(EDS_LIBICAL REQUIRED IMPORTED_TARGET libical)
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

file(GLOB EDS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
add_library(reminders_eds_backend STATIC ${EDS_SOURCES})
target_compile_definitions(reminders_eds_backend PRIVATE
  REMINDERS_LIBECAL_SONAME="${REMINDERS_LIBECAL_SONAME}")
# Headers only: no libecal or libedataserver symbol may be linked (the linker refuses one).
target_include_directories(reminders_eds_backend SYSTEM PRIVATE ${EDS_LIBECAL_INCLUDE_DIRS})
target_compile_options(reminders_eds_backend PRIVATE -Wall -Wextra ${EDS_LIBECAL_CFLAGS_OTHER})
target_link_libraries(reminders_eds_backend PUBLIC reminders_core PkgConfig::EDS_GIO
  PkgConfig::EDS_LIBICAL ${CMAKE_DL_LIBS})

# Dynamic, with ICU shared: libedataserver loads ICU itself.
add_executable(reminders-helper-desktop ${PROJECT_SOURCE_DIR}/src/desktop_main.cc)
target_link_libraries(reminders-helper-desktop PRIVATE reminders_core reminders_eds_backend)
install(TARGETS reminders-helper-desktop RUNTIME DESTINATION bin)
