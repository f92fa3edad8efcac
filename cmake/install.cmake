# Installation and the Debian package.
#
# The program and its painting share one directory, <prefix>/lib/korvale,
# because the program looks for plate.png beside its own executable;
# <prefix>/bin/korvale is a relative link to it, which still finds the
# painting since /proc/self/exe names the link's target.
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

# The link is made in the build tree and installed as a link, so DESTDIR,
# --prefix and the install manifest all treat it like any other file.
file(RELATIVE_PATH KORVALE_LINK_TARGET "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${KORVALE_INSTALL_DIR}/korvale")
set(KORVALE_LINK "${CMAKE_CURRENT_BINARY_DIR}/install-link/korvale")
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/install-link")
file(CREATE_LINK "${KORVALE_LINK_TARGET}" "${KORVALE_LINK}" SYMBOLIC)
install(FILES "${KORVALE_LINK}" DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES doc/korvale.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The screensaver daemon's settings read one such file per display mode.
install(FILES data/korvale.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)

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

It runs on its own, in a window, or as a display mode of the X
screensaver daemon.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS xscreensaver)
include(CPack)
