# Installs the shared library, its headers, a CMake package (find_package(XqtBase))
# and a pkg-config file (xqtbase.pc).
include(CMakePackageConfigHelpers)

install(TARGETS xqtbase EXPORT XqtBaseTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY common/include/ core/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

set(XQT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/XqtBase)
install(EXPORT XqtBaseTargets NAMESPACE xqt:: DESTINATION ${XQT_CMAKE_DIR})
configure_package_config_file(cmake/XqtBaseConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/XqtBaseConfig.cmake
  INSTALL_DESTINATION ${XQT_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/XqtBaseConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/XqtBaseConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/XqtBaseConfigVersion.cmake
  DESTINATION ${XQT_CMAKE_DIR})

# The prefix is found relative to the .pc file, so the package can be
# installed anywhere (make install PREFIX=...).
file(RELATIVE_PATH XQT_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/xqtbase.pc.in ${CMAKE_CURRENT_BINARY_DIR}/xqtbase.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xqtbase.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
