# CLI11 and nlohmann-json, both header-only, from Debian's packages
# (libcli11-dev, nlohmann-json3-dev). Their headers live in the host's
# /usr/include, which a MinGW build must never see, so every build uses a copy
# of just their two folders inside the build folder.
find_path(DEVEZIVA_CLI11_INCLUDE CLI/CLI.hpp
  PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_path(DEVEZIVA_JSON_INCLUDE nlohmann/json.hpp
  PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT DEVEZIVA_CLI11_INCLUDE OR NOT DEVEZIVA_JSON_INCLUDE)
  message(FATAL_ERROR
    "CLI11 or nlohmann-json headers not found: install libcli11-dev and "
    "nlohmann-json3-dev (tools/install-deps does it when run as root)")
endif()

set(DEVEZIVA_HEADER_LIBRARIES ${CMAKE_BINARY_DIR}/header-libraries)
file(COPY ${DEVEZIVA_CLI11_INCLUDE}/CLI ${DEVEZIVA_JSON_INCLUDE}/nlohmann
     DESTINATION ${DEVEZIVA_HEADER_LIBRARIES})

add_library(deveziva_header_libraries INTERFACE)
target_include_directories(deveziva_header_libraries SYSTEM INTERFACE
  ${DEVEZIVA_HEADER_LIBRARIES})
