# KDE's helper against Akonadi's own server on a private bus (label akonadi).
find_program(REMINDERS_AKONADI_DBUS_DAEMON NAMES dbus-daemon)
find_program(REMINDERS_AKONADI_CONTROL NAMES akonadi_control)
# The tool that sets up lists as KDE's apps do (a Qt program of its own, run by the tests).
add_executable(akonadi_setup ${CMAKE_CURRENT_LIST_DIR}/akonadi_setup.cc)
target_link_libraries(akonadi_setup PRIVATE KF5::AkonadiCore Qt5::Core Qt5::DBus)
