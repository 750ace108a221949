# Install rules and package files of the top-level build: every library in one
# export set, so that an outside project can find_package(QRBLibCore CONFIG)
# and link QRB::LibCore (which brings the platform libraries) or QRB::Trace
# (which brings QRB::LibCore); a pkg-config file per library;
# the qrbreplay tool. Each file goes to one of four components, which are
# also the Debian packages (cmake/QRBPackaging.cmake):
#   Runtime      the shared libraries, but the test doubles'
#   Testing      the test doubles' shared library (QRB::Testing)
#   Development  headers, archives or .so links, CMake and pkg-config files
#   Tool         bin/qrbreplay, its manual page and share/doc/qrbreplay/examples
include(CMakePackageConfigHelpers)

get_property(_qrb_libs GLOBAL PROPERTY QRB_LIBRARIES)
get_property(_qrb_includes GLOBAL PROPERTY QRB_INCLUDE_DIRS)
# The core and the trace library share include/.
list(REMOVE_DUPLICATES _qrb_includes)

# The test doubles are no part of what an agent runs: their shared library is a component
# of its own (a package of its own, which the development package depends on).
set(_qrb_testing_libs ${_qrb_libs})
list(FILTER _qrb_testing_libs INCLUDE REGEX "^QRBTesting")
list(FILTER _qrb_libs EXCLUDE REGEX "^QRBTesting")
foreach(_component IN ITEMS Runtime Testing)
  if(_component STREQUAL "Runtime")
    set(_targets ${_qrb_libs})
  else()
    set(_targets ${_qrb_testing_libs})
  endif()
  install(TARGETS ${_targets}
    EXPORT QRBLibCoreTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${_component}
            NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_component}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endforeach()
foreach(_dir IN LISTS _qrb_includes)
  if(EXISTS ${_dir})
    install(DIRECTORY ${_dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
  endif()
endforeach()

# The tool finds the libraries from where it is installed: bin/../lib.
if(QRB_BUILD_TOOLS AND TARGET qrbreplay)
  file(RELATIVE_PATH _qrb_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(qrbreplay PROPERTIES INSTALL_RPATH "$ORIGIN/${_qrb_bin_to_lib}")
  install(TARGETS qrbreplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)
  # The example traces, their README and the picture of one, where the manual page says.
  install(FILES ${PROJECT_SOURCE_DIR}/examples/README.md
                ${PROJECT_SOURCE_DIR}/examples/migration.jsonl
                ${PROJECT_SOURCE_DIR}/examples/host-down.jsonl
                ${PROJECT_SOURCE_DIR}/examples/alerts.jsonl
                ${PROJECT_SOURCE_DIR}/examples/migration-timeline.svg
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qrbreplay/examples COMPONENT Tool)
  # Its manual page, written from the texts of its own --help
  # (tools/qrbreplay/cli/ToolHelp.h), dated as CHANGELOG.md dates this
  # version (no date while it has no section), then compressed as Debian
  # wants it.
  file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md _qrb_changelog)
  string(REPLACE "." "\\." _qrb_version_pattern "${PROJECT_VERSION}")
  set(_qrb_man_date "")
  if(_qrb_changelog MATCHES "\n## ${_qrb_version_pattern} [^0-9\n]*([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])")
    set(_qrb_man_date ${CMAKE_MATCH_1})
  endif()
  set(_qrb_man_page ${PROJECT_BINARY_DIR}/man/qrbreplay.1)
  set(_qrb_man ${_qrb_man_page}.gz)
  add_custom_command(OUTPUT ${_qrb_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND qrbreplay_man "${_qrb_man_date}" > ${_qrb_man_page}
    COMMAND ${CMAKE_COMMAND} -DIN=${_qrb_man_page} -DOUT=${_qrb_man}
            -P ${PROJECT_SOURCE_DIR}/cmake/QRBGzip.cmake
    DEPENDS qrbreplay_man ${PROJECT_SOURCE_DIR}/cmake/QRBGzip.cmake
    COMMENT "Writing the manual page of qrbreplay")
  add_custom_target(qrbreplay_manpage ALL DEPENDS ${_qrb_man})
  install(FILES ${_qrb_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tool)
endif()

# CMake package. Until 1.0 a minor release may break the interface, so a
# request for 0.3 accepts 0.3.x only (the SONAME follows the same rule).
set(QRB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QRBLibCore)
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_qrb_compatibility SameMinorVersion)
else()
  set(_qrb_compatibility SameMajorVersion)
endif()
if(QRB_LIBRARY_TYPE STREQUAL "STATIC")
  set(QRB_STATIC_LIBRARIES TRUE)
else()
  set(QRB_STATIC_LIBRARIES FALSE)
endif()
install(EXPORT QRBLibCoreTargets NAMESPACE QRB:: DESTINATION ${QRB_CMAKE_DIR}
        COMPONENT Development)
configure_package_config_file(cmake/QRBLibCoreConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QRBLibCoreConfig.cmake
  INSTALL_DESTINATION ${QRB_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QRBLibCoreConfigVersion.cmake
  COMPATIBILITY ${_qrb_compatibility})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QRBLibCoreConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/QRBLibCoreConfigVersion.cmake
        DESTINATION ${QRB_CMAKE_DIR} COMPONENT Development)

# pkg-config: qrbtrace.pc requires qrblibcore.pc, which requires the platform
# libraries' files in turn.
set(QRB_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QRB_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QRB_PC_TO_PREFIX "${QRB_PC_TO_PREFIX}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "The pkg-config files need CMAKE_INSTALL_LIBDIR and "
                      "CMAKE_INSTALL_INCLUDEDIR relative to the prefix")
endif()
get_property(_qrb_pc_files GLOBAL PROPERTY QRB_PKGCONFIG_FILES)
foreach(_pc IN LISTS _qrb_pc_files)
  get_property(_fields GLOBAL PROPERTY QRB_PKGCONFIG_${_pc})
  string(REPLACE "|" ";" _fields "${_fields}")
  list(GET _fields 0 QRB_PC_LIBRARY)
  list(GET _fields 1 QRB_PC_REQUIRES)
  list(GET _fields 2 QRB_PC_CFLAGS)
  list(GET _fields 3 QRB_PC_LIBS)
  list(GET _fields 4 QRB_PC_LIBS_PRIVATE)
  list(GET _fields 5 QRB_PC_REQUIRES_PRIVATE)
  if(QRB_PC_CFLAGS)
    string(PREPEND QRB_PC_CFLAGS " ")
  endif()
  if(_pc STREQUAL "qrblibcore")
    set(QRB_PC_DESCRIPTION "Core support library of qrbagent: event bus, agent event records, requests and errors, environment cache maintenance")
  elseif(_pc STREQUAL "qrbtrace")
    set(QRB_PC_DESCRIPTION "Traces of agent messages on QRBLibCore: the message text form, trace lines, their reader and the trace recorder")
  elseif(_pc STREQUAL "qrbtesting")
    set(QRB_PC_DESCRIPTION "Test doubles for modules of QRBLibCore: fake connection layer, recording receiver, runTogether, trace feeder")
  else()
    set(QRB_PC_DESCRIPTION "${QRB_PC_LIBRARY}, a platform library of QRBLibCore")
  endif()
  configure_file(cmake/QRBPkgConfig.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${_pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${_pc}.pc DESTINATION ${QRB_PKGCONFIG_DIR}
          COMPONENT Development)
endforeach()
