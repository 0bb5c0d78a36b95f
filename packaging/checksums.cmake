# Writes build/SHA256SUMS for the release artefacts of every build directory that is configured:
#   cmake -P packaging/checksums.cmake        (from the top of the source tree)
# The sums are in the format that `sha256sum -c` reads, with paths relative to build/. Each build
# directory of a preset that makes artefacts must hold all of them, at the version that its own
# configuration recorded: one that is missing stops the script, naming it.
cmake_minimum_required(VERSION 3.25)
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT BUILD_ROOT)
  set(BUILD_ROOT ${source}/build)
endif()

# The configure presets, whose build directories are build/<name>.
file(READ ${source}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
set(artefacts "")
set(missing "")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  set(cache ${BUILD_ROOT}/${name}/CMakeCache.txt)
  if(NOT EXISTS ${cache})
    continue()
  endif()
  file(STRINGS ${cache} version REGEX "^CMAKE_PROJECT_VERSION:STATIC=")
  string(REGEX REPLACE "^[^=]*=" "" version "${version}")
  if(name STREQUAL "release")
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(wanted vowel_case_filter vowel-case-filter_${version}_${native}.deb
               vowel-case-filter-${version}.tar.gz)
  elseif(name STREQUAL "windows")
    set(wanted vowel_case_filter.exe vowel_case_filter-${version}-win64.zip)
  elseif(name MATCHES "^linux-(.+)$")
    set(wanted vowel_case_filter vowel-case-filter_${version}_${CMAKE_MATCH_1}.deb)
  else()
    continue() # a build for development: no artefacts
  endif()
  foreach(artefact IN LISTS wanted)
    if(EXISTS ${BUILD_ROOT}/${name}/${artefact})
      list(APPEND artefacts ${name}/${artefact})
    else()
      list(APPEND missing ${name}/${artefact})
    endif()
  endforeach()
endforeach()

if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "Configured builds lack these artefacts; make them as the README says, or "
                      "remove the build directory of a target that is not released:\n  ${missing}")
endif()
if(NOT artefacts)
  message(FATAL_ERROR "No configured build in ${BUILD_ROOT}: build the release first, as the "
                      "README says")
endif()
set(sums "")
foreach(artefact IN LISTS artefacts)
  file(SHA256 ${BUILD_ROOT}/${artefact} sum)
  string(APPEND sums "${sum}  ${artefact}\n")
endforeach()
file(WRITE ${BUILD_ROOT}/SHA256SUMS "${sums}")
message(STATUS "Wrote ${BUILD_ROOT}/SHA256SUMS:\n${sums}")
