# Install layout and the release packages.
#
# POSIX: bin/dirplot, share/man/man1/dirplot.1, the catalogs in
# share/dirplot/nls (which bin/dirplot finds from its own location), README
# and licence in share/doc/dirplot; CPack makes a .deb of it.
# Win32: one folder "dirplot" holding dirplot.exe, nls\ (which dirplot.exe
# finds beside itself), README.txt and LICENSE.txt; CPack makes a .zip of it.
# The catalogs' folder is DIRPLOT_NLS_DESTINATION; nls/CMakeLists.txt
# installs them there.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(DIRPLOT_NLS_DESTINATION dirplot/nls)
  install(TARGETS dirplot RUNTIME DESTINATION dirplot)
  # A short plain-text guide in ASCII with CR LF line ends, which "type" and
  # Notepad show as written.
  configure_file(cmake/README-windows.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION dirplot)
  install(FILES LICENSE DESTINATION dirplot RENAME LICENSE.txt)
else()
  set(DIRPLOT_NLS_DESTINATION ${CMAKE_INSTALL_DATADIR}/dirplot/nls)
  install(TARGETS dirplot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian wants manual pages compressed; a plain install keeps the source.
  option(DIRPLOT_MAN_GZIP "install the manual page gzip-compressed" OFF)
  if(DIRPLOT_MAN_GZIP)
    find_program(GZIP_EXECUTABLE gzip REQUIRED)
    set(man_page ${CMAKE_BINARY_DIR}/man/dirplot.1.gz)
    add_custom_command(
      OUTPUT ${man_page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${CMAKE_SOURCE_DIR}/man/dirplot.1 > ${man_page}
      DEPENDS ${CMAKE_SOURCE_DIR}/man/dirplot.1
      VERBATIM)
    add_custom_target(man_page ALL DEPENDS ${man_page})
  else()
    set(man_page ${CMAKE_SOURCE_DIR}/man/dirplot.1)
  endif()
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The user's README (what dirplot is, usage, the drive table, languages,
  # statuses); the project's README.md is the developers' front page.
  install(FILES cmake/README-posix.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
endif()

# --- packages ------------------------------------------------------------------

set(CPACK_PACKAGE_NAME dirplot)
set(CPACK_PACKAGE_VENDOR "the dirplot authors")
set(CPACK_PACKAGE_CONTACT "the dirplot authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "draw the directory structure of a drive or path")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "dirplot draws a directory tree as a branch diagram: a header with the\n"
  "volume label and the start path, then one line per subdirectory, and with\n"
  "/F the files of every directory. Its messages come from a small message\n"
  "catalog. German, French, Spanish, Italian, Dutch and Brazilian Portuguese\n"
  "catalogs are included.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME dirplot-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF) # the install tree has its folder
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the dirplot authors")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
