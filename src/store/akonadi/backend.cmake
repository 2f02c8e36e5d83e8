# KDE's task store (Akonadi): library reminders_akonadi, the helper reminders-helper-kde on it
# (built with -DREMINDERS_KDE=ON), and the module reminders-helper-kde-akonadi.so.
#
# Akonadi is reached through Qt alone (its wire protocol past the login is generated from private
# headers), and Qt with KF5's Akonadi libraries costs several times a whole `status` run to load.
# So the helper links GIO and libical only, and the Qt side is a module of the project's own
# (src/store/akonadi/qt/), opened with dlopen by the commands that reach the store: `status` and
# a refused command line load no Qt. The module speaks to the helper through the plain types of
# akonadi_client.h; the meaning of what it hands over stays in the helper (src/ical/).
find_package(PkgConfig REQUIRED)
pkg_check_modules(AKONADI_GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_package(Qt5 REQUIRED COMPONENTS Core DBus)
find_package(KF5Akonadi REQUIRED)

include(GNUInstallDirs)
include(${PROJECT_SOURCE_DIR}/src/ical/ical.cmake)
include(${PROJECT_SOURCE_DIR}/src/gio/gio.cmake)

set(REMINDERS_KDE_MODULE_NAME reminders-helper-kde-akonadi.so)
# Where the installed helper finds the module: below the library folder, relative to its own.
set(REMINDERS_KDE_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/reminders-helper)
# The full forms hold an absolute CMAKE_INSTALL_LIBDIR (or BINDIR) as well as a relative one.
file(RELATIVE_PATH REMINDERS_KDE_MODULE_RELATIVE ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/reminders-helper/${REMINDERS_KDE_MODULE_NAME})

file(GLOB AKONADI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
reminders_layer(reminders_akonadi store/akonadi SOURCES ${AKONADI_SOURCES}
  LINKS reminders_gio reminders_ical reminders_seam reminders_answer reminders_time reminders_text
  reminders_os
  PkgConfig::AKONADI_GIO Threads::Threads ${CMAKE_DL_LIBS})
target_compile_definitions(reminders_akonadi PRIVATE
  REMINDERS_KDE_MODULE_NAME="${REMINDERS_KDE_MODULE_NAME}"
  REMINDERS_KDE_MODULE_RELATIVE="${REMINDERS_KDE_MODULE_RELATIVE}")

# The Qt side: Akonadi's jobs on a Qt thread of their own, each bounded by its caller.
add_library(reminders_akonadi_qt MODULE ${CMAKE_CURRENT_LIST_DIR}/qt/qt_client.cc)
set_target_properties(reminders_akonadi_qt PROPERTIES OUTPUT_NAME reminders-helper-kde-akonadi
  PREFIX "" SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} AUTOMOC OFF)
target_include_directories(reminders_akonadi_qt PRIVATE
  $<TARGET_PROPERTY:reminders_akonadi,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(reminders_akonadi_qt PRIVATE KF5::AkonadiCore Qt5::Core Qt5::DBus)
reminders_warnings(reminders_akonadi_qt)
install(TARGETS reminders_akonadi_qt LIBRARY DESTINATION ${REMINDERS_KDE_MODULE_INSTALL_DIR})
