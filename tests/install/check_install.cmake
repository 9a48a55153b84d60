# The installed layout: installs the build into a fresh prefix and checks that the program, its
# files and the SteamVR driver folder beside it are there, with one version.
#   cmake -DBUILD=<build folder> -DPREFIX=<scratch prefix> -DLIBDIR=<lib folder name> -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(program "${PREFIX}/${LIBDIR}/vantrel")
set(driver "${program}/00vantrel")
foreach(file "${program}/Vantrel" "${program}/version.txt" "${program}/fonts/Roboto-Medium.ttf"
             "${program}/assets/gui/status_error.png" "${driver}/driver.vrdrivermanifest" "${driver}/version.txt"
             "${driver}/bin/linux64/driver_00vantrel.so" "${driver}/resources/input/vantrel_profile.json"
             "${PREFIX}/bin/Vantrel")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ "${program}/version.txt" program_version)
file(READ "${driver}/version.txt" driver_version)
if(NOT program_version STREQUAL driver_version)
  message(FATAL_ERROR "program ${program_version} and driver ${driver_version} differ")
endif()
file(REMOVE_RECURSE "${PREFIX}")
