# The local iCalendar store, the backend on systems without EventKit.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
file(GLOB VDIR_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
add_library(reminders_backend STATIC ${VDIR_SOURCES})
target_link_libraries(reminders_backend PUBLIC reminders_core PRIVATE PkgConfig::LIBICAL)
target_compile_options(reminders_backend PRIVATE -Wall -Wextra)
