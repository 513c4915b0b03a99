# A cross build for 64-bit ARM with Debian's cross compiler (g++-aarch64-linux-gnu), its tests run
# under user-mode QEMU (qemu-user) with the target's libraries from the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(lopline_sysroot /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${lopline_sysroot})
foreach(tool_and_package aarch64-linux-gnu-g++:g++-aarch64-linux-gnu qemu-aarch64:qemu-user)
  string(REPLACE ":" ";" tool_and_package ${tool_and_package})
  list(GET tool_and_package 0 tool)
  list(GET tool_and_package 1 package)
  find_program(LOPLINE_FOUND_${tool} ${tool} NO_CMAKE_FIND_ROOT_PATH)
  if(NOT LOPLINE_FOUND_${tool})
    message(FATAL_ERROR "${tool} not found: install ${package}")
  endif()
endforeach()

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH ${lopline_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
