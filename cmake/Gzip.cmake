# lopline_gzip(TARGET SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian asks of manual pages
# and changelogs (best compression, no name or time stamp in the header), remade when SOURCE
# changes and built with everything.
find_program(LOPLINE_GZIP gzip REQUIRED)

function(lopline_gzip target source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${LOPLINE_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}")
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
