# Installation and the Debian package.
#
# The program and its painting share one directory, <prefix>/lib/korvale,
# because the program looks for plate.png beside its own executable;
# <prefix>/bin/korvale and <prefix>/libexec/xscreensaver/korvale are
# relative links to it, which still find the painting since /proc/self/exe
# names the link's target.
include(GNUInstallDirs)

# A program's own directory is no library directory: where LIBDIR is a
# multiarch one (Debian's lib/x86_64-linux-gnu under /usr), it stays lib.
set(KORVALE_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
if(CMAKE_LIBRARY_ARCHITECTURE AND KORVALE_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  set(KORVALE_LIBDIR lib)
endif()
set(KORVALE_INSTALL_DIR "${KORVALE_LIBDIR}/korvale")

install(TARGETS korvale RUNTIME DESTINATION ${KORVALE_INSTALL_DIR})
install(FILES data/plate.png DESTINATION ${KORVALE_INSTALL_DIR})

# A stripped install (the package's) also drops the sections that only
# name the compiler, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KORVALE_INSTALL_DIR}/korvale\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")

# korvale_install_link(DIR): DIR/korvale, a relative link to the program.
# The link is made in the build tree and installed as a link, so DESTDIR,
# --prefix and the install manifest all treat it like any other file.
function(korvale_install_link dir)
  file(RELATIVE_PATH target "${CMAKE_INSTALL_PREFIX}/${dir}"
       "${CMAKE_INSTALL_PREFIX}/${KORVALE_INSTALL_DIR}/korvale")
  string(MAKE_C_IDENTIFIER "${dir}" staging)
  set(link "${CMAKE_CURRENT_BINARY_DIR}/install-link/${staging}/korvale")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/install-link/${staging}")
  file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  install(FILES "${link}" DESTINATION "${dir}")
endfunction()

korvale_install_link(${CMAKE_INSTALL_BINDIR})
# MATE's and Xfce's screensavers start a theme's program only from fixed
# folders, this one among them, never through PATH.
korvale_install_link(${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver)

# The manual page and the changelog go compressed, as Debian wants them;
# -n keeps the name and time out, so the same text gives the same bytes.
# They are made with the program, since `make build` builds only that
# and `make install` installs them too.
find_program(KORVALE_GZIP gzip REQUIRED)
set(KORVALE_COMPRESSED "")
foreach(source doc/korvale.6 packaging/changelog)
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
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/compressed/changelog.gz" packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The X screensaver daemon's settings read one such file per display mode.
install(FILES data/korvale.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)
# MATE's and Xfce's screensavers list the themes they find here, as
# screensavers-korvale.
install(FILES data/korvale.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/screensavers)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvale)
set(CPACK_PACKAGE_VENDOR "Korvale developers")
set(CPACK_PACKAGE_CONTACT "Korvale developers <korvale@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screensaver: a motorcycle ride at dusk")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# CPack puts the summary first and indents the rest as Debian wants it.
set(CPACK_PACKAGE_DESCRIPTION
    "Korvale fills the screen with a painting of a motorcyclist's view at dusk.
Bright streaks of passing scenery fly out of the road's vanishing point
while the picture trembles and sways with the engine.

It runs on its own, in a window, as a theme of MATE's or Xfce's
screensaver, as a display mode of the X screensaver daemon, or as the
saver of a screen locker.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The hosts that show it; any one of them will do.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver | mate-screensaver | xfce4-screensaver | xsecurelock")
include(CPack)
