# `cmake --install` lays out the codec for other programs: the static
# library, its one header, a pkg-config file and a CMake package whose
# imported target algif::algif brings Allegro's flags along.  The two tools
# go to bin.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS algif EXPORT algifTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES gif_codec/algif.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(tool gifview gifconv)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The pkg-config file finds its prefix from its own place, so that
# `cmake --install --prefix DIR` gives a file that points into DIR.
file(RELATIVE_PATH ALGIF_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ALGIF_PC_UP "${ALGIF_PC_UP}")
set(ALGIF_PC_PREFIX "\${pcfiledir}/${ALGIF_PC_UP}")
configure_file(cmake/algif.pc.in ${CMAKE_CURRENT_BINARY_DIR}/algif.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/algif.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(ALGIF_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/algif)
install(EXPORT algifTargets NAMESPACE algif:: DESTINATION ${ALGIF_CMAKE_DIR})
configure_package_config_file(cmake/algifConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/algifConfig.cmake
  INSTALL_DESTINATION ${ALGIF_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/algifConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/algifConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/algifConfigVersion.cmake
        DESTINATION ${ALGIF_CMAKE_DIR})
