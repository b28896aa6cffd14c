# vorlane_gzip(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian's tools
# compress manual pages and changelogs, gzip -9n: the best compression and
# neither the file name nor a time stamp in the header, so that the same
# text always gives the same bytes. Made in the build, ahead of the install.
find_program(VORLANE_GZIP gzip REQUIRED)

function(vorlane_gzip source output)
  get_filename_component(name "${output}" NAME)
  add_custom_command(OUTPUT "${output}"
    COMMAND sh -c "\"$0\" -9n -c \"$1\" >\"$2.tmp\" && mv \"$2.tmp\" \"$2\""
            "${VORLANE_GZIP}" "${source}" "${output}"
    DEPENDS "${source}"
    COMMENT "Compressing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "gzip_${name}" target)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()
