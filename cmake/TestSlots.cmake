# The tests run as many at a time as the machine has cores, and the scale test's disk use alone.
# The test preset hands ctest the file written here, which offers LOPLINE_TEST_CORES slots of two
# resources: "cores", of which every test takes one, and "disk", of which every test that writes
# files takes one and the scale test takes all. So ctest starts a test whenever a core is free,
# and the 2 GiB of the scale test are written and read while no other test uses the disk (the
# unit tests and the fuzzers, which work in memory, go on beside it). Without the file (plain
# `ctest -j N`) ctest counts no slots.

# nproc counts the cores this process may use (a container's or taskset's share), CMake all of
# the machine's.
execute_process(COMMAND nproc OUTPUT_VARIABLE machine_cores OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE nproc_failed ERROR_QUIET)
if(nproc_failed OR NOT machine_cores MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT machine_cores QUERY NUMBER_OF_LOGICAL_CORES)
endif()
set(LOPLINE_TEST_CORES ${machine_cores} CACHE STRING "How many tests the test preset runs at once")

set(slots "[ { \"id\": \"0\", \"slots\": ${LOPLINE_TEST_CORES} } ]")
file(WRITE ${PROJECT_BINARY_DIR}/test_slots.json
  "{ \"version\": { \"major\": 1, \"minor\": 0 },\n"
  "  \"local\": [ { \"cores\": ${slots}, \"disk\": ${slots} } ] }\n")

# The RESOURCE_GROUPS of the three kinds of test.
set(LOPLINE_IN_MEMORY "cores:1")
set(LOPLINE_ON_DISK "cores:1,disk:1")
set(LOPLINE_ALL_OF_THE_DISK "cores:1,disk:${LOPLINE_TEST_CORES}")
