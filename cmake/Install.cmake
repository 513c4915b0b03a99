# What `cmake --install` puts in place, and so what the Debian package of debian/ holds: the
# program in bin/, its manual page (installed by man/), and in share/doc/lopline/ the licence in
# Debian's machine-readable format (debian/copyright), the changelog (debian/changelog) and the
# examples of contrib/.
include(GNUInstallDirs)
include(${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake)
install(TARGETS lopline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(debian ${PROJECT_SOURCE_DIR}/debian)
install(FILES ${debian}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
lopline_gzip(changelog ${debian}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A cron line and a systemd service with its timer that cut a log on a schedule. They name the
# program as Debian installs it, /usr/bin/lopline; the copies installed name it where this
# install puts it, for the prefix given at install time (`cmake --install --prefix`), which may
# differ from the one the build was configured with.
set(contrib ${PROJECT_SOURCE_DIR}/contrib)
set(examples lopline.cron lopline-myapp.service lopline-myapp.timer)
install(CODE "
  set(LOPLINE_EXAMPLES_FROM \"${contrib}\")
  set(LOPLINE_EXAMPLES_TO \"${PROJECT_BINARY_DIR}/examples\")
  set(LOPLINE_EXAMPLES \"${examples}\")
  set(LOPLINE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallExamples.cmake)
list(TRANSFORM examples PREPEND ${PROJECT_BINARY_DIR}/examples/)
install(FILES ${examples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

if(LOPLINE_TESTS)
  # debian/ tells the version and the licence that the project does.
  add_test(NAME debian_in_step
    COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE
      -DDEBIAN=${debian} -P ${PROJECT_SOURCE_DIR}/cmake/CheckDebian.cmake)
  set_tests_properties(debian_in_step PROPERTIES LABELS package
                                                 RESOURCE_GROUPS ${LOPLINE_IN_MEMORY})
endif()
if(LOPLINE_TESTS AND NOT CMAKE_CROSSCOMPILING)
  # The examples, as an install into a scratch prefix lays them, work with the program installed
  # beside them; the units are verified where systemd is installed.
  add_test(NAME examples
    COMMAND bash ${contrib}/check_examples.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR})
  set_tests_properties(examples PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS package
                                           RESOURCE_GROUPS ${LOPLINE_ON_DISK}
                                           RESOURCE_LOCK install_manifest)
endif()
