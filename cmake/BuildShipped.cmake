# Builds the program as it ships, for the tests of it: in a fresh binary folder of its own, so
# that no cache left in the source tree (build/release, a developer's other options) can change
# what is tested. The flags are those of CMakeLists.txt for a Release build, as the package has.
#
#   cmake -DSOURCE=DIR -DBINARY=DIR -P BuildShipped.cmake
file(REMOVE_RECURSE "${BINARY}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G Ninja
                        -DCMAKE_BUILD_TYPE=Release
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY}" COMMAND_ERROR_IS_FATAL ANY)
