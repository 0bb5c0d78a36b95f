# Gathers a release into one folder: every artefact that the targets imply, from the build
# folders, with SHA256SUMS and, given a minisign key, its signature:
#   cmake --build --preset release --target dist
# which runs, from the top of the source tree,
#   cmake [-DSIGNING_KEY=<minisign secret key>] -P packaging/dist.cmake
# The builds are build/<preset>: release (this machine's, with the source archive), windows, and
# linux-<architecture> for each cross target of cmake/targets.cmake. An artefact that one of them
# lacks, or a build at another version, stops the script, naming it; nothing is written then.
# BUILD_ROOT (build/) and DIST (dist/) can be set for a tree elsewhere.
cmake_minimum_required(VERSION 3.25)
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT BUILD_ROOT)
  set(BUILD_ROOT ${source}/build)
endif()
if(NOT DIST)
  set(DIST ${source}/dist)
endif()

include(${source}/cmake/targets.cmake)
get_property(targets GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The version that a build recorded when it was configured; empty if it was not.
function(build_version variable build)
  set(version "")
  if(EXISTS ${BUILD_ROOT}/${build}/CMakeCache.txt)
    file(STRINGS ${BUILD_ROOT}/${build}/CMakeCache.txt version
         REGEX "^CMAKE_PROJECT_VERSION:STATIC=")
    string(REGEX REPLACE "^[^=]*=" "" version "${version}")
  endif()
  set(${variable} "${version}" PARENT_SCOPE)
endfunction()

build_version(version release)
if(NOT version)
  message(FATAL_ERROR "No release build in ${BUILD_ROOT}/release: make it first, as HACKING.md "
                      "says")
endif()

# <build>/<artefact> for every artefact of every target.
set(wanted release/vowel-case-filter-${version}.tar.gz
           windows/vowel_case_filter-${version}-win64.zip)
foreach(arch IN LISTS targets)
  vowel_case_filter_target_fact(machine ${arch} machine)
  vowel_case_filter_target_fact(rpm ${arch} rpm)
  set(build linux-${arch})
  if(arch STREQUAL native)
    set(build release)
  endif()
  list(APPEND wanted ${build}/vowel-case-filter_${version}_${arch}.deb
       ${build}/vowel_case_filter-${version}-${machine}-linux.tar.gz)
  if(rpm STREQUAL "rpm")
    list(APPEND wanted ${build}/vowel-case-filter-${version}-1.${machine}.rpm)
  endif()
endforeach()

set(missing "")
set(builds "")
foreach(artefact IN LISTS wanted)
  string(REGEX REPLACE "/.*" "" build ${artefact})
  if(NOT build IN_LIST builds)
    list(APPEND builds ${build})
    build_version(build_version ${build})
    if(NOT build_version STREQUAL version)
      list(APPEND missing "${build}: configured at version '${build_version}', not ${version}")
    endif()
  endif()
  if(NOT EXISTS ${BUILD_ROOT}/${artefact})
    list(APPEND missing ${artefact})
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "The release is incomplete; make what is missing with the workflows that "
                      "HACKING.md names:\n  ${missing}")
endif()

file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST})
set(sums "")
foreach(artefact IN LISTS wanted)
  get_filename_component(name ${artefact} NAME)
  file(COPY_FILE ${BUILD_ROOT}/${artefact} ${DIST}/${name})
  file(SHA256 ${DIST}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${DIST}/SHA256SUMS "${sums}")
message(STATUS "Wrote ${DIST}, with SHA256SUMS:\n${sums}")

# The signature, with a trusted comment that names the release instead of the time of signing,
# so that one key signs one SHA256SUMS the same way every time.
if(SIGNING_KEY)
  find_program(MINISIGN_EXECUTABLE minisign)
  if(NOT MINISIGN_EXECUTABLE)
    message(FATAL_ERROR "Signing needs minisign, which was not found; install it with: "
                        "apt-get install minisign")
  endif()
  execute_process(COMMAND ${MINISIGN_EXECUTABLE} -S -s ${SIGNING_KEY} -m ${DIST}/SHA256SUMS -t
                          "vowel_case_filter ${version} SHA256SUMS" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "minisign could not sign ${DIST}/SHA256SUMS with ${SIGNING_KEY}")
  endif()
  message(STATUS "Signed: ${DIST}/SHA256SUMS.minisig")
endif()
