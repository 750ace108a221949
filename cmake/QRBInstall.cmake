# Installs every library into one export set, so that an outside project can
# find_package(QRBLibCore CONFIG) and link QRB::LibCore (which brings the rest).
include(CMakePackageConfigHelpers)

get_property(_qrb_libs GLOBAL PROPERTY QRB_LIBRARIES)
get_property(_qrb_includes GLOBAL PROPERTY QRB_INCLUDE_DIRS)

install(TARGETS ${_qrb_libs}
  EXPORT QRBLibCoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(_dir IN LISTS _qrb_includes)
  if(EXISTS ${_dir})
    install(DIRECTORY ${_dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
endforeach()

set(QRB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QRBLibCore)
install(EXPORT QRBLibCoreTargets NAMESPACE QRB:: DESTINATION ${QRB_CMAKE_DIR})
configure_package_config_file(cmake/QRBLibCoreConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QRBLibCoreConfig.cmake
  INSTALL_DESTINATION ${QRB_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QRBLibCoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/QRBLibCoreConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/QRBLibCoreConfigVersion.cmake
        DESTINATION ${QRB_CMAKE_DIR})
