# cmake -DPAGES="a.1;b.1" -P check_man_pages.cmake
# Formats each manual page as Debian's package checker does and fails on any message from
# groff or man, and on a NAME section that the whatis database cannot read.
foreach(page ${PAGES})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=80
                          man --warnings -E UTF-8 -l -Tutf8 -Z ${page}
                  OUTPUT_QUIET ERROR_VARIABLE messages RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT messages STREQUAL "")
    message(SEND_ERROR "${page}: man says (status ${status}):\n${messages}")
  endif()
  execute_process(COMMAND lexgrog ${page} OUTPUT_VARIABLE whatis RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT whatis MATCHES ": \"[^ ]+ - [^\"]+\"")
    message(SEND_ERROR "${page}: no whatis entry in its NAME section (lexgrog: ${whatis})")
  endif()
endforeach()
