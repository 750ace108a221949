# Debian packages of the install components (cmake/QRBInstall.cmake), built
# by `make package` (cpack in a build configured for /usr):
#   libqrblibcore<SOVERSION>  the shared libraries, with a shlibs file
#   libqrblibcore-dev         headers, .so links, CMake and pkg-config files
#   qrbreplay                 the tool
# Dependencies on system libraries come from dpkg-shlibdeps; those between the
# three packages from the components' dependencies, at the exact version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qrblibcore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QRBLibCore maintainers <qrblibcore@localhost>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development Tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# dpkg-shlibdeps runs in each component's staging directory; this lets it find
# the tool's libraries in the Runtime one (the dependency on that package is
# the component dependency below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ../Runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
# Packages carry no debug information; `cmake --install` keeps it.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqrblibcore${QRB_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "QRBLibCore, the core support library of qrbagent
The shared libraries of QRBLibCore, its platform libraries and its trace
library: a typed event bus, the agent's event records, requests and errors,
environment cache maintenance, and traces of agent messages.")
# A shlibs file, so that programs built against these libraries depend on
# this package at this version or a later patch release (same SONAME).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqrblibcore-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The public headers include Boost's smart pointers.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libboost-dev (>= 1.74)")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "QRBLibCore, the core support library of qrbagent (development files)
Headers, the CMake package (find_package(QRBLibCore), targets QRB::LibCore
and QRB::Trace) and the pkg-config files (qrblibcore, qrbtrace) of
QRBLibCore, its trace library and its platform libraries.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME qrbreplay)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "Replays traces of agent messages through QRBLibCore
qrbreplay reads a trace of agent messages, dispatches each record as an agent
module would, and prints the library's log entries and the environment cache.")
set(CPACK_COMPONENT_TOOL_DEPENDS Runtime)

include(CPack)
