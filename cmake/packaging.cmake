# Debian packages, built by `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (the libraries then go to /usr/lib/<triplet>):
#   libtolvane1      the shared library (component runtime)
#   libtolvane-dev   header, .so link, static library, CMake package,
#                    tolvane.pc, read_conf(3), tolvane.conf(5) (dev)
#   tolvane-tools    the tools and their pages (tools)
# debian/stage.cmake finishes each package once CPack has staged its files:
# the copyright file and the changelogs, compressed pages, stripped binaries.

if(CMAKE_VERSION VERSION_LESS 3.19)
  message(STATUS "The Debian packages need CMake 3.19 or later")
  return()
endif()

set(TOLVANE_DEB_MAINTAINER "tolvane maintainers <maintainers@tolvane.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(TOLVANE_DEB_RELEASE 1 CACHE STRING "Debian revision of the packages")

set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TOLVANE_DEB_MAINTAINER}")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVANE_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOLVANE_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE tolvane)
# Dependencies on the C and C++ runtime come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(deb_version ${PROJECT_VERSION}-${TOLVANE_DEB_RELEASE})

set(CPACK_COMPONENTS_ALL runtime dev)
set(runtime_package libtolvane${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The shlibs and symbols files, so that packages built against the library
# depend on it, and the ldconfig trigger, so that installing it updates the
# loader's cache. (CPack adds ldconfig calls to postinst and postrm as well,
# which the trigger makes redundant; lintian warns about them.) The symbols
# file names each exported symbol with the version that brought it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
configure_file(cmake/debian/symbols.in ${PROJECT_BINARY_DIR}/debian/symbols
               @ONLY)
# Modes as Debian wants them, whatever the umask of the checkout.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/cmake/debian/triggers"
    "${PROJECT_BINARY_DIR}/debian/symbols")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "look up one value in a plain-text configuration file
tolvane is a small C++ library with a C interface: read_conf(file, module,
key) reads a configuration file of brace-delimited modules of key = value;
entries afresh on every call and returns the value, or NULL.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtolvane-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${runtime_package} (= ${deb_version})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "look up one value in a configuration file (development files)
tolvane is a small C++ library with a C interface: read_conf(file, module,
key) reads a configuration file of brace-delimited modules of key = value;
entries afresh on every call and returns the value, or NULL.
.
This package holds the header, the static library, the CMake package, the
pkg-config file, the manual pages read_conf(3) and tolvane.conf(5), and the
guide to the file format.")

if(TOLVANE_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tolvane-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_COMPONENT_TOOLS_DESCRIPTION
      "read tolvane configuration files from the shell
tolvane-get prints one value of a configuration file that programs read
with the tolvane library, for shell scripts.")
  if(TARGET tolvane-check)
    string(APPEND CPACK_COMPONENT_TOOLS_DESCRIPTION
           " tolvane-check shows how the\nlibrary reads a file and warns "
           "where that differs from how it looks.")
  endif()
  if(TARGET tolvane-set)
    string(APPEND CPACK_COMPONENT_TOOLS_DESCRIPTION
           "\ntolvane-set changes one value of a file from a script, so that "
           "the library\nreads it back exactly and no other value changes.")
  endif()
endif()

# Read by debian/stage.cmake through CPackConfig.cmake.
set(CPACK_TOLVANE_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_TOLVANE_DEB_VERSION ${deb_version})
set(CPACK_TOLVANE_STRIP "${CMAKE_STRIP}")
set(CPACK_TOLVANE_PACKAGES "")
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  list(APPEND CPACK_TOLVANE_PACKAGES
       "${component}=${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
endforeach()
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/debian/stage.cmake")

include(CPack)
