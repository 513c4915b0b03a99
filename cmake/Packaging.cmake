# What `cmake --install` puts in place, and the Debian package that `cpack -G DEB` makes of it:
# the program in bin/ and its manual page (installed by man/).
include(GNUInstallDirs)
install(TARGETS lopline RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_PACKAGE_NAME lopline)
set(CPACK_PACKAGE_VENDOR "lopline maintainers")
set(CPACK_PACKAGE_CONTACT "lopline maintainers <maintainers@users.noreply.c-seed-5b18375b.example>")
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
