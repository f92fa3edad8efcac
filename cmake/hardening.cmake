# The hardening Debian builds its packages with, taken from dpkg-buildflags
# with every feature on: fortified functions, the stack protector, format
# checks, read-only relocations bound at load time, and PIE (the
# compiler's default on Debian), plus the source folder mapped to "." in
# what the compiler records. Debian's -O2 and -g are left out: the build
# type chooses the optimisation, and the package is stripped anyway. The
# sanitized and fuzzing builds bring checks of their own and go without.
option(KORVALE_HARDEN "Build with Debian's hardening flags from dpkg-buildflags" ON)
if(NOT KORVALE_HARDEN OR KORVALE_SANITIZE OR KORVALE_FUZZ)
  return()
endif()

find_program(KORVALE_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KORVALE_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "Korvale: dpkg-buildflags is missing (Debian's dpkg-dev, which "
                      "scripts/install-deps.sh installs); or configure with -DKORVALE_HARDEN=OFF")
endif()

# korvale_buildflags(OUT KIND): the list of Debian's flags of KIND
# (CPPFLAGS, CXXFLAGS or LDFLAGS).
function(korvale_buildflags out kind)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all "DEB_${kind}_MAINT_STRIP=-O2 -g"
            "${KORVALE_DPKG_BUILDFLAGS}" --get ${kind}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

korvale_buildflags(KORVALE_CPPFLAGS CPPFLAGS)
korvale_buildflags(KORVALE_CXXFLAGS CXXFLAGS)
korvale_buildflags(KORVALE_LDFLAGS LDFLAGS)
add_compile_options(${KORVALE_CPPFLAGS} ${KORVALE_CXXFLAGS})
add_link_options(${KORVALE_LDFLAGS})
