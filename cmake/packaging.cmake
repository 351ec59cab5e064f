# cmake --install: the header, the library (DEVezIva.dll with its import
# library DEVezIva.lib, or libdeveziva.so with its version and SONAME), vqlog,
# a CMake package (find_package(DEVezIva) gives DEVezIva::DEVezIva) and, on
# Linux, a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DEVEZIVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/DEVezIva)

set_target_properties(deveziva PROPERTIES EXPORT_NAME DEVezIva)
target_include_directories(deveziva INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
if(NOT WIN32)
  # The installed vqlog finds the installed library wherever the prefix is.
  set_target_properties(vqlog PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

install(TARGETS deveziva EXPORT DEVezIvaTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vqlog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vqlog.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT DEVezIvaTargets NAMESPACE DEVezIva:: DESTINATION ${DEVEZIVA_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/DEVezIvaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DEVezIvaConfig.cmake INSTALL_DESTINATION ${DEVEZIVA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DEVezIvaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DEVezIvaConfig.cmake
              ${PROJECT_BINARY_DIR}/DEVezIvaConfigVersion.cmake
        DESTINATION ${DEVEZIVA_CMAKE_DIR})

if(NOT WIN32)
  # The prefix relative to the .pc file, so that the package can move.
  string(REGEX REPLACE "[^/]+" ".." DEVEZIVA_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deveziva.pc.in ${PROJECT_BINARY_DIR}/deveziva.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/deveziva.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
