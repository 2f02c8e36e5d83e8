# The stand-in EventKit for Linux: Objective-C on GNUstep Foundation with clang, the gcc
# Objective-C runtime and the blocks runtime. Defines eventkit_standin, which the EventKit
# backend compiles and links against, and objc_gnustep, the flags of every Objective-C source.
if(NOT CMAKE_C_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The EventKit stand-in build needs clang: "
    "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()
find_path(GNUSTEP_INCLUDE_DIR Foundation/Foundation.h
  PATHS /usr/include/GNUstep /usr/local/include/GNUstep REQUIRED)
# gcc's objc/ headers match the runtime library that GNUstep is built on; they are searched after
# clang's own headers so that nothing else of gcc's include folder is used.
file(GLOB _gcc_objc_dirs /usr/lib/gcc/*-linux-gnu/*/include)
find_path(GCC_OBJC_INCLUDE_DIR objc/objc.h PATHS ${_gcc_objc_dirs} NO_DEFAULT_PATH REQUIRED)

# What every Objective-C or Objective-C++ source of this build needs.
add_library(objc_gnustep INTERFACE)
target_compile_options(objc_gnustep INTERFACE -fblocks -fobjc-runtime=gcc -fobjc-exceptions
  -fexceptions -fconstant-string-class=NSConstantString -idirafter ${GCC_OBJC_INCLUDE_DIR})
target_compile_definitions(objc_gnustep INTERFACE GNUSTEP GNUSTEP_BASE_LIBRARY=1 GNU_RUNTIME=1
  _NATIVE_OBJC_EXCEPTIONS)
# The stand-in's headers come first: its EventKit/ and the objc/blocks_runtime.h that GNUstep's
# headers look for.
target_include_directories(objc_gnustep INTERFACE ${CMAKE_CURRENT_LIST_DIR}/standin/include
  ${GNUSTEP_INCLUDE_DIR})
# GNUstep base carries blocks functions of its own that do not copy the compiler's stack blocks;
# the blocks runtime comes first so that it provides them to the program and to GNUstep alike.
target_link_libraries(objc_gnustep INTERFACE BlocksRuntime gnustep-base objc Threads::Threads)

add_library(eventkit_standin STATIC ${CMAKE_CURRENT_LIST_DIR}/standin/standin.m)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/standin/standin.m PROPERTIES LANGUAGE C)
target_compile_options(eventkit_standin PRIVATE -x objective-c -Wall -Wextra)
target_link_libraries(eventkit_standin PUBLIC objc_gnustep)
