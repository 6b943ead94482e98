# q4729_man_page(NAME COMPONENT) installs docs/NAME (a section 1 manual page)
# with the project version in its title line: the page's source names the
# package alone (.TH ... "Q4729" ...), the installed page "Q4729 X.Y.Z".
function(q4729_man_page name component)
  set(source ${PROJECT_SOURCE_DIR}/docs/${name})
  set(output ${PROJECT_BINARY_DIR}/man/${name})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "(^|\n)(\\.TH [^\n]*) \"Q4729\" " "\\1\\2 \"Q4729 ${PROJECT_VERSION}\" "
         versioned "${text}")
  if(versioned STREQUAL text)
    message(FATAL_ERROR "${source}: its .TH line must name the package as \"Q4729\"")
  endif()
  # Written only when it changes, so that nothing is installed again for nothing.
  file(WRITE ${output}.new "${versioned}")
  configure_file(${output}.new ${output} COPYONLY)
  file(REMOVE ${output}.new)
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
