# Run by `cmake --install`: writes the examples with the program's path under the prefix of this
# install in place of /usr/bin/lopline, into LOPLINE_EXAMPLES_TO, from where they are installed.
cmake_path(APPEND CMAKE_INSTALL_PREFIX "${LOPLINE_BINDIR}" lopline OUTPUT_VARIABLE program)
foreach(example IN LISTS LOPLINE_EXAMPLES)
  file(READ "${LOPLINE_EXAMPLES_FROM}/${example}" text)
  string(REPLACE "/usr/bin/lopline" "${program}" text "${text}")
  file(WRITE "${LOPLINE_EXAMPLES_TO}/${example}" "${text}")
endforeach()
