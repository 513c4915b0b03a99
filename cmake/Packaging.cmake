# What `cmake --install` puts in place, and the Debian package that `cpack -G DEB` makes of it:
# the program in bin/, its manual page (installed by man/), and in share/doc/lopline/ the licence
# (as `copyright`), the changelog and the examples of contrib/.
include(GNUInstallDirs)
include(${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake)
install(TARGETS lopline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The licence in Debian's machine-readable copyright format, made from LICENSE: its copyright
# line, then its text from "Permission" on, each line indented by one blank and each empty line
# written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${licence}")
set(copyright_holders "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission" licence_start)
string(SUBSTRING "${licence}" ${licence_start} -1 licence_text)
string(STRIP "${licence_text}" licence_text)
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text "${licence_text}")
set(LOPLINE_CONTACT "lopline maintainers <maintainers@users.noreply.c-seed-5b18375b.example>")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: lopline
Upstream-Contact: ${LOPLINE_CONTACT}

Files: *
Copyright: ${copyright_holders}
License: Expat
 ${licence_text}
")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

lopline_gzip(debian_changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A cron line and a systemd service with its timer that cut a log on a schedule.
set(contrib ${PROJECT_SOURCE_DIR}/contrib)
install(FILES ${contrib}/lopline.cron ${contrib}/lopline-myapp.service ${contrib}/lopline-myapp.timer
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
if(LOPLINE_TESTS AND NOT CMAKE_CROSSCOMPILING)
  # The examples work with the built program; the units are verified where systemd is installed.
  add_test(NAME examples
    COMMAND bash ${contrib}/check_examples.sh $<TARGET_FILE:lopline> ${PROJECT_BINARY_DIR}/man/lopline.1.gz
      ${contrib})
  set_tests_properties(examples PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
                                           RESOURCE_GROUPS ${LOPLINE_ON_DISK})
endif()

set(CPACK_PACKAGE_NAME lopline)
set(CPACK_PACKAGE_VENDOR "lopline maintainers")
set(CPACK_PACKAGE_CONTACT "${LOPLINE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cut a text file down, in place, to its first or last lines")
set(CPACK_PACKAGE_DESCRIPTION
  "lopline cuts a DOS text file down to a given number of lines and puts the
result under the file's own name: the first lines in head mode, the last lines
in tail mode, with a sampled percentage while it works. The file is moved aside
to a temporary name while the kept lines are written, so that a failed run
leaves the whole former file on disk.")
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The program links only the C and C++ runtime libraries. dpkg-shlibdeps, where it is installed,
# finds the exact versions; without it the package names them plainly.
find_program(LOPLINE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LOPLINE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
