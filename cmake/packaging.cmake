# cmake --install: the header, the library (DEVezIva.dll with its import
# library DEVezIva.lib and DEVezIva.def, or libdeveziva.so with its version and
# SONAME), vqlog, a CMake package (find_package(DEVezIva) gives
# DEVezIva::DEVezIva) and, on Linux, a pkg-config file, vqlog's manual page,
# its shell completions and its README.
#
# cpack: the Debian packages on Linux (one per component: the run-time
# library, the development files, vqlog), or one zip on Windows. The version
# of all of them is the project's.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DEVEZIVA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/DEVezIva)
get_target_property(DEVEZIVA_SOVERSION deveziva SOVERSION)
# The Debian package of the run-time library is named after its SONAME.
set(DEVEZIVA_RUNTIME_PACKAGE libdeveziva${DEVEZIVA_SOVERSION})

set_target_properties(deveziva PROPERTIES EXPORT_NAME DEVezIva)
target_include_directories(deveziva INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
if(NOT WIN32)
  # The installed vqlog finds the installed library wherever the prefix is
  # (the Debian packages set CMAKE_SKIP_INSTALL_RPATH: /usr needs none).
  set_target_properties(vqlog PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

# Components: runtime (the library a program loads), dev (what a program is
# built with), vqlog (the viewer).
install(TARGETS deveziva EXPORT DEVezIvaTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(TARGETS vqlog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vqlog)
install(FILES ${PROJECT_SOURCE_DIR}/include/vqlog.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(WIN32)
  # The export table as a .def file: MSVC's lib /def: makes an import library
  # from it.
  get_target_property(DEVEZIVA_DEF deveziva SOURCES)
  list(FILTER DEVEZIVA_DEF INCLUDE REGEX "\\.def$")
  get_target_property(DEVEZIVA_SOURCE_DIR deveziva SOURCE_DIR)
  cmake_path(ABSOLUTE_PATH DEVEZIVA_DEF BASE_DIRECTORY ${DEVEZIVA_SOURCE_DIR})
  install(FILES ${DEVEZIVA_DEF}
          DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME DEVezIva.def COMPONENT dev)
endif()

install(EXPORT DEVezIvaTargets NAMESPACE DEVezIva:: DESTINATION ${DEVEZIVA_CMAKE_DIR}
        COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/DEVezIvaConfig.cmake.in
  ${PROJECT_BINARY_DIR}/DEVezIvaConfig.cmake INSTALL_DESTINATION ${DEVEZIVA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DEVezIvaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DEVezIvaConfig.cmake
              ${PROJECT_BINARY_DIR}/DEVezIvaConfigVersion.cmake
        DESTINATION ${DEVEZIVA_CMAKE_DIR} COMPONENT dev)

if(NOT WIN32)
  # The prefix relative to the .pc file, so that the package can move.
  string(REGEX REPLACE "[^/]+" ".." DEVEZIVA_PC_TO_PREFIX "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/deveziva.pc.in ${PROJECT_BINARY_DIR}/deveziva.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/deveziva.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()

# The licence, the README and the changelog: at the top of the Windows zip; on
# Linux in each package's share/doc folder, as Debian lays them out.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
                ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          DESTINATION . COMPONENT runtime)
else()
  set(DEVEZIVA_MAINTAINER "DEVezIva maintainers <maintainers@deveziva.example>"
      CACHE STRING "The Maintainer field of the Debian packages and their changelog")
  include(${CMAKE_CURRENT_LIST_DIR}/debian-docs.cmake)
  # vqlog's manual page and shell completions, as vqlog wrote them (cli/),
  # where man, bash-completion, zsh and fish look for them; its README.
  install(FILES ${VQLOG_DOCS_DIR}/vqlog.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT vqlog)
  install(FILES ${VQLOG_DOCS_DIR}/vqlog.bash RENAME vqlog
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT vqlog)
  install(FILES ${VQLOG_DOCS_DIR}/_vqlog
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions COMPONENT vqlog)
  install(FILES ${VQLOG_DOCS_DIR}/vqlog.fish
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d COMPONENT vqlog)
  # The lnav format of vqlog's export, where lnav looks for formats; a file of
  # /etc is a conffile of its package.
  install(FILES ${PROJECT_SOURCE_DIR}/cli/lnav/vqlog_export.json
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/lnav/formats/vqlog COMPONENT vqlog)
  list(APPEND DEVEZIVA_VQLOG_CONFFILES
       ${CMAKE_INSTALL_FULL_SYSCONFDIR}/lnav/formats/vqlog/vqlog_export.json)
  execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/README.md
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/README.md.gz COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
  install(FILES ${PROJECT_BINARY_DIR}/debian/README.md.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vqlog COMPONENT vqlog)
  # vqlog ship --follow as a systemd service, set up in /etc/default/vqlog-ship
  # (a conffile: an upgrade keeps the administrator's values).
  install(FILES ${PROJECT_SOURCE_DIR}/cli/ship/vqlog-ship.service
          DESTINATION /lib/systemd/system COMPONENT vqlog)
  install(FILES ${PROJECT_SOURCE_DIR}/cli/ship/vqlog-ship.default RENAME vqlog-ship
          DESTINATION /etc/default COMPONENT vqlog)
  list(APPEND DEVEZIVA_VQLOG_CONFFILES /etc/default/vqlog-ship)
  list(JOIN DEVEZIVA_VQLOG_CONFFILES "\n" DEVEZIVA_VQLOG_CONFFILES_TEXT)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/vqlog/conffiles "${DEVEZIVA_VQLOG_CONFFILES_TEXT}\n")
  set(DEVEZIVA_PACKAGES runtime ${DEVEZIVA_RUNTIME_PACKAGE} dev libdeveziva-dev vqlog vqlog)
  while(DEVEZIVA_PACKAGES)
    list(POP_FRONT DEVEZIVA_PACKAGES component package)
    install(FILES ${DEVEZIVA_DEBIAN_COPYRIGHT} ${DEVEZIVA_DEBIAN_CHANGELOG}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endwhile()
endif()

set(CPACK_PACKAGE_NAME DEVezIva)
set(CPACK_PACKAGE_VENDOR DEVezIva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev vqlog)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_VQLOG_DEPENDS runtime)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  # One zip with everything: bin/, lib/, include/, the CMake package, the docs.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(DEVEZIVA_WINDOWS_ARCH win64)
  else()
    set(DEVEZIVA_WINDOWS_ARCH win32)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(DEVEZIVA_ZIP_NAME DEVezIva-${PROJECT_VERSION}-${DEVEZIVA_WINDOWS_ARCH})
  set(CPACK_PACKAGE_FILE_NAME ${DEVEZIVA_ZIP_NAME})
  # The scheduled task of vqlog ship, with the zip's paths, beside the README.
  set(VQLOG_TASK_COMMAND
      "%ProgramFiles%\\${DEVEZIVA_ZIP_NAME}\\${CMAKE_INSTALL_BINDIR}\\vqlog.exe")
  set(VQLOG_TASK_ARGUMENTS
      "--root \"C:\\ProgramData\\Support\" ship --follow --to https://store.example:8443/audit --user shipper --password-file \"C:\\ProgramData\\vqlog\\ship-password\"")
  configure_file(${PROJECT_SOURCE_DIR}/cli/vqlog-ship-task.xml.in
                 ${PROJECT_BINARY_DIR}/vqlog-ship-task.xml @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/vqlog-ship-task.xml DESTINATION . COMPONENT vqlog)
else()
  # Each description: the summary line, then paragraphs (CPack indents them).
  set(DEVEZIVA_LONG_DESCRIPTION
    "DEVezIva keeps the logs of remote-support sessions on local disk: an INI"
    "index of every session, six binary record logs per session (consultation,"
    "system data, chat, file transfers, history, debug trace), playback one"
    "window message per record, and retention of old sessions.")
  list(JOIN DEVEZIVA_LONG_DESCRIPTION "\n" DEVEZIVA_LONG_DESCRIPTION)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DEVEZIVA_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SOURCE deveziva)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # dpkg-shlibdeps finds the library that vqlog needs in the build.
  get_target_property(DEVEZIVA_LIBRARY_DIR deveziva BINARY_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${DEVEZIVA_LIBRARY_DIR})
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${DEVEZIVA_RUNTIME_PACKAGE})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_MULTIARCH same)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
      "session-log library for remote-support hosts\n${DEVEZIVA_LONG_DESCRIPTION}\n\nThis package holds the shared library.")
  # ldconfig runs by trigger, as Debian asks of a shared library.
  file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libdeveziva-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_MULTIARCH same)
  set(CPACK_COMPONENT_DEV_DESCRIPTION
      "session-log library for remote-support hosts - development files\n${DEVEZIVA_LONG_DESCRIPTION}\n\nThis package holds the header vqlog.h, the pkg-config file and the CMake\npackage for find_package(DEVezIva).")

  set(CPACK_DEBIAN_VQLOG_PACKAGE_NAME vqlog)
  set(CPACK_DEBIAN_VQLOG_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_VQLOG_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/vqlog/conffiles)
  set(CPACK_COMPONENT_VQLOG_DESCRIPTION
      "command-line viewer of DEVezIva session logs\n${DEVEZIVA_LONG_DESCRIPTION}\n\nvqlog reads those logs through the library: it lists and filters the\nsessions, shows one as a single timeline or follows it as it is written,\nsearches the records' texts, exports them as JSON Lines, writes a web report\nto open in a browser, ships them to a central ClickHouse store, and clears\nold sessions with the library's own retention. Its manual page, its\ncompletions for bash, zsh and fish and an lnav format for its export come\nwith it.")
endif()
include(CPack)
