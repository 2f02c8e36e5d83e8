# The EventKit backend: the adapter in Objective-C++ (manual retain and release, no ARC). On
# Apple systems it links the system's EventKit and Foundation; with REMINDERS_EVENTKIT_STANDIN
# the same sources build on Linux against GNUstep Foundation and the stand-in EventKit, the
# target eventkit_standin that such a build defines before it includes this file.
# Library reminders_eventkit.
file(GLOB EVENTKIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.mm)
set(_eventkit_links reminders_seam reminders_time reminders_text Threads::Threads)

if(APPLE AND NOT REMINDERS_EVENTKIT_STANDIN)
  enable_language(OBJCXX)
  reminders_layer(reminders_eventkit store/eventkit SOURCES ${EVENTKIT_SOURCES}
    LINKS ${_eventkit_links} "-framework EventKit" "-framework Foundation")
  target_compile_options(reminders_eventkit PRIVATE -fno-objc-arc -fobjc-exceptions)
  # A command-line tool carries its Info.plist (identifier, name, usage descriptions) in a
  # section of its binary; the privacy check reads it when the helper is its own responsible
  # process. The link dependency relinks the helper when the file changes (Ninja and Makefile
  # generators; Xcode does not track it).
  set(REMINDERS_INFO_PLIST ${CMAKE_CURRENT_LIST_DIR}/Info.plist)
  target_link_options(reminders_eventkit INTERFACE
    "LINKER:-sectcreate,__TEXT,__info_plist,${REMINDERS_INFO_PLIST}")
  set_property(TARGET reminders_eventkit APPEND PROPERTY INTERFACE_LINK_DEPENDS
    ${REMINDERS_INFO_PLIST})
  return()
endif()

if(NOT TARGET eventkit_standin)
  message(FATAL_ERROR "The EventKit backend needs Apple's EventKit or the stand-in "
    "(-DREMINDERS_EVENTKIT_STANDIN=ON)")
endif()
reminders_layer(reminders_eventkit store/eventkit SOURCES ${EVENTKIT_SOURCES}
  LINKS ${_eventkit_links})
set_source_files_properties(${EVENTKIT_SOURCES} PROPERTIES LANGUAGE CXX)
target_compile_options(reminders_eventkit PRIVATE -x objective-c++)
target_link_libraries(reminders_eventkit PRIVATE eventkit_standin)
