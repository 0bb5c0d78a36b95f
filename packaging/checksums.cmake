# Writes build/SHA256SUMS for every release artefact that the build directories hold:
#   cmake -P packaging/checksums.cmake        (from the top of the source tree)
# The sums are in the format that `sha256sum -c` reads, with paths relative to build/.
cmake_minimum_required(VERSION 3.25)
get_filename_component(source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(build ${source}/build)
file(STRINGS ${source}/CMakeLists.txt version_line REGEX "^  VERSION [0-9.]+$")
string(REGEX REPLACE "^  VERSION " "" version "${version_line}")

set(candidates release/vowel_case_filter release/vowel-case-filter-${version}.tar.gz
               windows/vowel_case_filter.exe windows/vowel_case_filter-${version}-win64.zip)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE native
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(native)
  list(APPEND candidates release/vowel-case-filter_${version}_${native}.deb)
endif()
foreach(arch IN ITEMS arm64 armel armhf i386 mips64el mipsel ppc64el s390x riscv64)
  list(APPEND candidates linux-${arch}/vowel_case_filter
       linux-${arch}/vowel-case-filter_${version}_${arch}.deb)
endforeach()

set(sums "")
foreach(artefact IN LISTS candidates)
  if(EXISTS ${build}/${artefact})
    file(SHA256 ${build}/${artefact} sum)
    string(APPEND sums "${sum}  ${artefact}\n")
  endif()
endforeach()
if(sums STREQUAL "")
  message(FATAL_ERROR "No artefacts in ${build}: build them first, as the README says")
endif()
file(WRITE ${build}/SHA256SUMS "${sums}")
message(STATUS "Wrote ${build}/SHA256SUMS:\n${sums}")
