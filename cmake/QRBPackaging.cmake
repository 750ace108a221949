# Debian packages of the install components (cmake/QRBInstall.cmake), built
# by `make package` (cpack in a build configured for /usr):
#   libqrblibcore<SOVERSION>  the shared libraries, with a shlibs file and an
#                             ldconfig trigger
#   libqrbtesting<SOVERSION>  the test doubles' shared library (QRB::Testing), the
#                             same way: an agent's hosts need no test doubles
#   libqrblibcore-dev         headers, .so links, CMake and pkg-config files
#                             (QRB::Trace's and QRB::Testing's included)
#   qrbreplay                 the tool, its manual page, and the example traces
#                             with their README in /usr/share/doc/qrbreplay/examples
# Each package carries /usr/share/doc/<package>/copyright and changelog.gz
# (a Debian changelog made from CHANGELOG.md). Dependencies on system
# libraries come from dpkg-shlibdeps; those between the four packages from
# the components' dependencies, at the exact version. `make package` builds
# with the hardening flags of dpkg-buildflags (bindnow included), and both it
# and the package test run lintian on the result when it is installed.
#
# Who signs the packages: QRB_PACKAGE_MAINTAINER ("Name <address>"; by default
# $DEBFULLNAME <$DEBEMAIL> when both are set, as Debian's tools take them).
# The copyright file: QRB_PACKAGE_COPYRIGHT, QRB_PACKAGE_LICENSE (a short
# name) and QRB_PACKAGE_LICENSE_FILE (its text).
include(${CMAKE_CURRENT_LIST_DIR}/QRBDebianChangelog.cmake)

if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(_qrb_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  # A documentation domain: whoever publishes the packages sets their own.
  set(_qrb_maintainer "QRBLibCore maintainers <qrblibcore@example.org>")
endif()
set(QRB_PACKAGE_MAINTAINER "${_qrb_maintainer}" CACHE STRING
    "Maintainer of the Debian packages, \"Name <address>\"")
string(TIMESTAMP _qrb_year "%Y" UTC)
set(QRB_PACKAGE_COPYRIGHT "${_qrb_year} The QRBLibCore authors" CACHE STRING
    "Copyright line of the Debian packages' copyright file")
set(QRB_PACKAGE_LICENSE "QRBLibCore-terms" CACHE STRING
    "Short name of the licence in the Debian packages' copyright file")
set(QRB_PACKAGE_LICENSE_FILE "" CACHE FILEPATH
    "Text of that licence (empty: the terms are the copyright holder's)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qrblibcore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QRB_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
# The test doubles' package holds a shared library only in a shared build.
if(QRB_LIBRARY_TYPE STREQUAL "SHARED")
  set(CPACK_COMPONENTS_ALL Runtime Testing Development Tool)
else()
  set(CPACK_COMPONENTS_ALL Runtime Development Tool)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps runs in each component's staging directory; this lets it find
# the tool's libraries in the Runtime one (the dependency on that package is
# the component dependency below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ../Runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
# Packages carry no debug information; `cmake --install` keeps it.
set(CPACK_STRIP_FILES ON)
# Between installing into the staging directories and building the packages:
# drops the compilers' .comment sections and finds the Runtime package's
# dependencies (cmake/QRBDebPrepare.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/QRBDebPrepare.cmake)
set(CPACK_QRB_RUNTIME_LIBDIR ${CMAKE_INSTALL_LIBDIR})

set(QRB_RUNTIME_PACKAGE libqrblibcore${QRB_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QRB_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "QRBLibCore, the core support library of qrbagent
The shared libraries of QRBLibCore, its platform libraries and its trace
library: a typed event bus, the agent's event records, requests and errors,
environment cache maintenance, and traces of agent messages.")
# CPack's own shlibs and dependency scan would also write postinst and postrm
# scripts that call ldconfig; an ldconfig trigger replaces them, the shlibs
# file is written here, and the dependencies come from QRBDebPrepare.cmake.
# Programs built against these libraries depend on this package at the
# version they were built with or a later patch release (same SONAME); why
# a shlibs file and not a symbols file: cmake/debian/runtime.lintian-overrides.in.
# The test doubles' package is built the same way.
set(QRB_TESTING_PACKAGE libqrbtesting${QRB_SOVERSION})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_TESTING_PACKAGE_SHLIBDEPS OFF)
set(_qrb_debian_dir ${PROJECT_BINARY_DIR}/debian)
set(_qrb_shlibs "")
set(_qrb_testing_shlibs "")
if(QRB_LIBRARY_TYPE STREQUAL "SHARED")
  get_property(_qrb_libs GLOBAL PROPERTY QRB_LIBRARIES)
  foreach(_lib IN LISTS _qrb_libs)
    if(_lib MATCHES "^QRBTesting")
      string(APPEND _qrb_testing_shlibs
             "lib${_lib} ${QRB_SOVERSION} ${QRB_TESTING_PACKAGE} (>= ${PROJECT_VERSION})\n")
    else()
      string(APPEND _qrb_shlibs
             "lib${_lib} ${QRB_SOVERSION} ${QRB_RUNTIME_PACKAGE} (>= ${PROJECT_VERSION})\n")
    endif()
  endforeach()
endif()
file(WRITE ${_qrb_debian_dir}/shlibs "${_qrb_shlibs}")
file(WRITE ${_qrb_debian_dir}/testing/shlibs "${_qrb_testing_shlibs}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${_qrb_debian_dir}/shlibs ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_TESTING_PACKAGE_CONTROL_EXTRA
    ${_qrb_debian_dir}/testing/shlibs ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

set(CPACK_DEBIAN_TESTING_PACKAGE_NAME ${QRB_TESTING_PACKAGE})
set(CPACK_DEBIAN_TESTING_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_TESTING_DESCRIPTION "QRBLibCore's test doubles for the modules of qrbagent
The shared library of QRBTesting, the test doubles with which the agent's
modules test themselves against QRBLibCore: a fake connection layer, a
recording receiver, a trace feeder, printers of the library's values and a
log kept per test. Only modules' test programs use it.")
set(CPACK_COMPONENT_TESTING_DEPENDS Runtime)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqrblibcore-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The public headers include Boost's smart pointers.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libboost-dev (>= 1.74)")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "QRBLibCore, the core support library of qrbagent (development files)
Headers, the CMake package (find_package(QRBLibCore), targets QRB::LibCore
and QRB::Trace, QRB::Testing) and the pkg-config files (qrblibcore, qrbtrace,
qrbtesting) of QRBLibCore, its trace library, its test doubles for modules and
its platform libraries.")
if(QRB_LIBRARY_TYPE STREQUAL "SHARED")
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime Testing)
else()
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
endif()

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME qrbreplay)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "Replays traces of agent messages through QRBLibCore
qrbreplay reads a trace of agent messages, dispatches each record as an agent
module would, and prints the library's log entries and the environment cache.
Example traces, with a README that tells what each shows, are in
/usr/share/doc/qrbreplay/examples.")
set(CPACK_COMPONENT_TOOL_DEPENDS Runtime)

# /usr/share/doc/<package>: the copyright file and the Debian changelog. They
# belong to the packages only: a plain `cmake --install` leaves them out.
if(QRB_PACKAGE_LICENSE_FILE)
  file(READ "${QRB_PACKAGE_LICENSE_FILE}" _qrb_license)
else()
  set(_qrb_license "All rights reserved by the copyright holders. The terms under which QRBLibCore
may be used, copied and passed on are those its copyright holders give with it.")
endif()
# Continuation lines of a copyright-format field: one blank in front, and "."
# for an empty line.
string(STRIP "${_qrb_license}" _qrb_license)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" _qrb_license "${_qrb_license}")
string(REPLACE "\n" "\n " QRB_PACKAGE_LICENSE_TEXT " ${_qrb_license}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${_qrb_debian_dir}/copyright @ONLY)
foreach(QRB_LINTIAN_PACKAGE IN ITEMS ${QRB_RUNTIME_PACKAGE} ${QRB_TESTING_PACKAGE})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/runtime.lintian-overrides.in
                 ${_qrb_debian_dir}/lintian/${QRB_LINTIAN_PACKAGE} @ONLY)
endforeach()
qrb_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_VERSION}
                     "${QRB_PACKAGE_MAINTAINER}" ${_qrb_debian_dir}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
add_custom_command(OUTPUT ${_qrb_debian_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DIN=${_qrb_debian_dir}/changelog -DOUT=${_qrb_debian_dir}/changelog.gz
          -P ${CMAKE_CURRENT_LIST_DIR}/QRBGzip.cmake
  DEPENDS ${_qrb_debian_dir}/changelog ${CMAKE_CURRENT_LIST_DIR}/QRBGzip.cmake
  COMMENT "Compressing the Debian changelog")
add_custom_target(qrb_debian_changelog ALL DEPENDS ${_qrb_debian_dir}/changelog.gz)
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${_component} _upper)
  install(FILES ${_qrb_debian_dir}/copyright ${_qrb_debian_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
          COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${_qrb_debian_dir}/lintian/${QRB_RUNTIME_PACKAGE}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        COMPONENT Runtime EXCLUDE_FROM_ALL)
install(FILES ${_qrb_debian_dir}/lintian/${QRB_TESTING_PACKAGE}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        COMPONENT Testing EXCLUDE_FROM_ALL)

include(CPack)
