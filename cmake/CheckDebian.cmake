# cmake -DVERSION=... -DLICENSE=... -DDEBIAN=... -P CheckDebian.cmake
# Fails unless debian/ says what the project says: the version of the newest entry of
# debian/changelog is project()'s VERSION, and debian/copyright holds LICENSE's copyright line
# and its text from "Permission" on, in the machine-readable format (each line indented by one
# blank, an empty line written as " .").
file(STRINGS ${DEBIAN}/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^lopline \\(([^)]*)\\) ")
  message(FATAL_ERROR "debian/changelog does not begin with an entry of lopline: ${newest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR
    "debian/changelog is at version ${CMAKE_MATCH_1}, CMakeLists.txt's project() at ${VERSION}")
endif()

file(READ ${LICENSE} licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(holders "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission" start)
string(SUBSTRING "${licence}" ${start} -1 text)
string(STRIP "${text}" text)
string(REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text "${text}")
file(READ ${DEBIAN}/copyright copyright)
foreach(expected "\nCopyright: ${holders}\n" "\nLicense: Expat\n ${text}\n")
  string(FIND "${copyright}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "debian/copyright lacks what LICENSE says:${expected}")
  endif()
endforeach()
message(STATUS "debian/ is at version ${VERSION} under the licence of LICENSE")
