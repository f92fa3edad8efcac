# Installation.
#
# The program lives in <prefix>/lib/korvale, because it looks for
# plate.png beside its own executable; the painting itself is data and
# lives in <prefix>/share/korvale, with a relative link to it beside the
# program. <prefix>/bin/korvale and <prefix>/libexec/xscreensaver/korvale
# are relative links to the program, which still find the painting since
# /proc/self/exe names the link's target. The Debian package (debian/)
# installs the same tree under /usr.
include(GNUInstallDirs)

# A program's own directory is no library directory: where LIBDIR is a
# multiarch one (Debian's lib/x86_64-linux-gnu under /usr), it stays lib.
set(KORVALE_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
if(CMAKE_LIBRARY_ARCHITECTURE AND KORVALE_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  set(KORVALE_LIBDIR lib)
endif()
set(KORVALE_INSTALL_DIR "${KORVALE_LIBDIR}/korvale")

set(KORVALE_DATA_DIR "${CMAKE_INSTALL_DATADIR}/korvale")

install(TARGETS korvale RUNTIME DESTINATION ${KORVALE_INSTALL_DIR})
install(FILES data/plate.png DESTINATION ${KORVALE_DATA_DIR})

# A stripped install (cmake --install --strip) also drops the sections
# that only name the compiler, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KORVALE_INSTALL_DIR}/korvale\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")

# korvale_install_link(DIR NAME TARGET): DIR/NAME, a relative link to
# TARGET (both under the prefix). The link is made in the build tree and
# installed as a link, so DESTDIR, --prefix and the install manifest all
# treat it like any other file.
function(korvale_install_link dir name target)
  file(RELATIVE_PATH relative "${CMAKE_INSTALL_PREFIX}/${dir}" "${CMAKE_INSTALL_PREFIX}/${target}")
  string(MAKE_C_IDENTIFIER "${dir}/${name}" staging)
  set(link "${CMAKE_CURRENT_BINARY_DIR}/install-link/${staging}/${name}")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/install-link/${staging}")
  file(CREATE_LINK "${relative}" "${link}" SYMBOLIC)
  install(FILES "${link}" DESTINATION "${dir}")
endfunction()

korvale_install_link(${KORVALE_INSTALL_DIR} plate.png ${KORVALE_DATA_DIR}/plate.png)
korvale_install_link(${CMAKE_INSTALL_BINDIR} korvale ${KORVALE_INSTALL_DIR}/korvale)
# MATE's and Xfce's screensavers start a theme's program only from fixed
# folders, this one among them, never through PATH.
korvale_install_link(${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver korvale ${KORVALE_INSTALL_DIR}/korvale)

# The manual page and the changelog go compressed, as Debian wants them;
# the changelog is the Debian package's, the one record of changes;
# -n keeps the name and time out, so the same text gives the same bytes.
# They are made with the program, since `make build` builds only that
# and `make install` installs them too.
find_program(KORVALE_GZIP gzip REQUIRED)
set(KORVALE_COMPRESSED "")
foreach(source doc/korvale.6 debian/changelog)
  get_filename_component(name "${source}" NAME)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/compressed"
    COMMAND "${KORVALE_GZIP}" -9n -c "${CMAKE_CURRENT_SOURCE_DIR}/${source}" > "${output}"
    DEPENDS "${source}"
    COMMENT "Compressing ${source}")
  list(APPEND KORVALE_COMPRESSED "${output}")
endforeach()
add_custom_target(korvale_compressed_docs ALL DEPENDS ${KORVALE_COMPRESSED})
add_dependencies(korvale korvale_compressed_docs)

install(FILES "${CMAKE_CURRENT_BINARY_DIR}/compressed/korvale.6.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
# The package's build leaves these two to debhelper, which installs the
# same files from debian/ itself.
option(KORVALE_INSTALL_DOCS "Install the copyright file and the compressed changelog" ON)
if(KORVALE_INSTALL_DOCS)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/compressed/changelog.gz" debian/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The X screensaver daemon's settings read one such file per display mode.
install(FILES data/korvale.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)
# MATE's and Xfce's screensavers list the themes they find here, as
# screensavers-korvale.
install(FILES data/korvale.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/screensavers)
