# Installs the build into a fresh prefix, builds the host program of host/
# against the installed package with find_package (and, on Linux, also with
# pkg-config), and runs it and the installed vqlog.
#
# cmake -DBUILD_DIR=... -DWORK=... -DHOST_SOURCE=... -DVERSION=...
#       [-DTOOLCHAIN=...] [-DEMULATOR=...] [-DEXE_SUFFIX=.exe]
#       [-DC_COMPILER=... -DPKG_CONFIG=...] [-DFLAGS=...] -P check.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  cmake_parse_arguments(RUN "" "WORKING_DIRECTORY;OUTPUT" "COMMAND" ${ARGN})
  if(NOT RUN_WORKING_DIRECTORY)
    set(RUN_WORKING_DIRECTORY ${WORK})
  endif()
  execute_process(COMMAND ${RUN_COMMAND} WORKING_DIRECTORY ${RUN_WORKING_DIRECTORY}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    list(JOIN RUN_COMMAND " " line)
    message(FATAL_ERROR "failed (${result}): ${line}\n${out}")
  endif()
  if(RUN_OUTPUT)
    set(${RUN_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

set(prefix ${WORK}/prefix)
set(host_build ${WORK}/host)
set(logs ${WORK}/run)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${logs})

run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${host_build}
    -DDEVezIva_DIR=${prefix}/lib/cmake/DEVezIva)
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(FLAGS)
  list(APPEND configure "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
endif()
run(COMMAND ${configure})
run(COMMAND ${CMAKE_COMMAND} --build ${host_build})
run(COMMAND ${EMULATOR} ${host_build}/package_host${EXE_SUFFIX} WORKING_DIRECTORY ${logs})

# The installed vqlog finds the installed library and the session just written.
run(COMMAND ${EMULATOR} ${prefix}/bin/vqlog${EXE_SUFFIX} --version OUTPUT version)
if(NOT version MATCHES "vqlog ${VERSION}")
  message(FATAL_ERROR "vqlog --version: ${version}")
endif()
run(COMMAND ${EMULATOR} ${prefix}/bin/vqlog${EXE_SUFFIX} show {PACKAGE-HOST}
    WORKING_DIRECTORY ${logs} OUTPUT shown)
if(NOT shown MATCHES "hello from the package host")
  message(FATAL_ERROR "vqlog show: ${shown}")
endif()

if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(COMMAND ${PKG_CONFIG} --cflags --libs deveziva OUTPUT flags)
  string(STRIP "${flags}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(extra UNIX_COMMAND "${FLAGS}")
  run(COMMAND ${C_COMPILER} ${extra} ${HOST_SOURCE}/host.c -DEXPECTED_VERSION="${VERSION}"
              ${flags} -Wl,-rpath,${prefix}/lib -o ${WORK}/package_host_pc)
  file(REMOVE_RECURSE ${logs}/VQLog)
  run(COMMAND ${WORK}/package_host_pc WORKING_DIRECTORY ${logs})
endif()
message(STATUS "package: installed, built against and ran")
