# KDE's store's floor of `status` (not run in CI: build with -DREMINDERS_KDE=ON
# -DREMINDERS_BENCH=ON): a Qt program making the one D-Bus call the helper's `status` makes.
add_executable(qt_dbus_floor ${CMAKE_CURRENT_LIST_DIR}/qt_dbus_floor.cc)
target_link_libraries(qt_dbus_floor PRIVATE Qt5::Core Qt5::DBus)
