# The files that every Debian package carries in /usr/share/doc/<package>:
# DEVEZIVA_DEBIAN_COPYRIGHT, the licence in Debian's machine-readable form, and
# DEVEZIVA_DEBIAN_CHANGELOG, CHANGELOG.md as a Debian changelog (the packages
# are native: their version is the project's), compressed with gzip -n.
set(DEVEZIVA_DEBIAN_COPYRIGHT ${PROJECT_BINARY_DIR}/debian/copyright)
set(DEVEZIVA_DEBIAN_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# copyright: the MIT text, each line indented, blank lines as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence)
set(copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: DEVezIva\n\n"
  "Files: *\n"
  "Copyright: 2026 DEVezIva\n"
  "License: Expat\n")
set(started OFF)
foreach(line IN LISTS licence)
  if(NOT started)  # The title and the copyright line are said above.
    if(line MATCHES "^Permission")
      set(started ON)
    else()
      continue()
    endif()
  endif()
  if(line STREQUAL "")
    string(APPEND copyright " .\n")
  else()
    string(APPEND copyright " ${line}\n")
  endif()
endforeach()
string(REPLACE ";" "" copyright "${copyright}")
file(WRITE ${DEVEZIVA_DEBIAN_COPYRIGHT} "${copyright}")

# changelog: one entry per "## VERSION - YYYY-MM-DD" section of CHANGELOG.md,
# its "- " items as "  * " items.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md lines)
set(changelog "")
set(entry "")
set(trailer "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9.]+) - ([0-9-]+)$")
    string(APPEND changelog "${entry}${trailer}")
    set(version ${CMAKE_MATCH_1})
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 12:00" OUTPUT_VARIABLE when
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(entry "deveziva (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${DEVEZIVA_MAINTAINER}  ${when}\n\n")
  elseif(entry STREQUAL "")
    continue()  # Before the first version.
  elseif(line MATCHES "^- (.*)")
    string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  (.+)")
    string(APPEND entry "    ${CMAKE_MATCH_1}\n")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "CHANGELOG.md: not an item of a version: ${line}")
  endif()
endforeach()
string(APPEND changelog "${entry}${trailer}")
if(NOT changelog MATCHES "^deveziva \\(${PROJECT_VERSION}\\)")
  message(FATAL_ERROR "CHANGELOG.md: the first entry is not \"## ${PROJECT_VERSION} - DATE\"")
endif()
string(REGEX REPLACE "\n\n$" "\n" changelog "${changelog}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog "${changelog}")
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/debian/changelog COMMAND_ERROR_IS_FATAL ANY)
