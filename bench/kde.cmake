# KDE's store's benchmark: the floors (a minimal Akonadi client, a Qt program making the one
# D-Bus call of `status`) and the driver that runs them beside KDE's helper against a private
# Akonadi (not run in CI: build with -DREMINDERS_KDE=ON -DREMINDERS_BENCH=ON and run
# kde_store_driver). The driver sets up its lists with the tests' tool, so it needs the tests.
add_executable(qt_dbus_floor ${CMAKE_CURRENT_LIST_DIR}/qt_dbus_floor.cc)
target_link_libraries(qt_dbus_floor PRIVATE Qt5::Core Qt5::DBus)
add_executable(akonadi_floor ${CMAKE_CURRENT_LIST_DIR}/akonadi_floor.cc)
target_link_libraries(akonadi_floor PRIVATE KF5::AkonadiCore Qt5::Core)
if(TARGET akonadi_setup)
  pkg_check_modules(KDE_BENCH_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(kde_store_driver ${CMAKE_CURRENT_LIST_DIR}/kde_store_driver.cc
    ${PROJECT_SOURCE_DIR}/tests/store/akonadi/akonadi_session.cc
    ${PROJECT_SOURCE_DIR}/tests/support/private_bus.cc)
  target_include_directories(kde_store_driver PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(kde_store_driver PRIVATE PkgConfig::KDE_BENCH_GIO)
  target_compile_definitions(kde_store_driver PRIVATE
    AKONADI_FLOOR_PATH="$<TARGET_FILE:akonadi_floor>"
    QT_DBUS_FLOOR_PATH="$<TARGET_FILE:qt_dbus_floor>"
    HELPER_PATH="$<TARGET_FILE:reminders-helper-kde>"
    AKONADI_SETUP_PATH="$<TARGET_FILE:akonadi_setup>")
  add_dependencies(kde_store_driver akonadi_floor qt_dbus_floor reminders-helper-kde
    reminders_akonadi_qt akonadi_setup)
endif()
