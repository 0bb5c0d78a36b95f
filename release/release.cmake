# What a release is and how it is built, for dist.cmake, which makes one, and verify.cmake, which
# rebuilds one and compares. A release is built from its own source archive (archive.cmake),
# unpacked outside any clone, with the presets of each target, without the tests (builds.cmake), in
# a Debian root of its own (root.sh), with a scratch folder and one clock (scratch.cmake); the C
# library's source goes beside the static tarballs that link it in (sources.cmake), and the build
# record says with what it was built (record.cmake).
include_guard(GLOBAL)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../packaging/epoch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../packaging/run.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/tools.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/targets.cmake)

# vowel_case_filter_fail(<message>...): stops the script, with the message, its parts joined as they
# are, semicolons and all.
function(vowel_case_filter_fail)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    string(APPEND text "${ARGV${i}}")
  endforeach()
  message(FATAL_ERROR "${text}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/scratch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/archive.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/builds.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/record.cmake)

# vowel_case_filter_absolute(<variable>...): each variable that is set, as an absolute path, as the
# release's scripts take paths from the caller's folder into a scratch one.
macro(vowel_case_filter_absolute)
  foreach(path_variable IN ITEMS ${ARGN})
    if(${path_variable})
      get_filename_component(${path_variable} "${${path_variable}}" ABSOLUTE)
    endif()
  endforeach()
endmacro()

# vowel_case_filter_require_tools(<what needs them> <tool>...): stops, naming every tool that is
# missing and the packages that install them, where any is.
function(vowel_case_filter_require_tools what)
  set(missing "")
  foreach(tool IN LISTS ARGN)
    find_program(found_${tool} ${tool} NO_CACHE)
    if(NOT found_${tool})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(missing)
    vowel_case_filter_install_hint(hint ${missing})
    list(LENGTH missing count)
    set(were was)
    if(count GREATER 1)
      set(were were)
    endif()
    list(JOIN missing ", " missing)
    vowel_case_filter_fail("${what} needs ${missing}, which ${were} not found; ${hint}")
  endif()
endfunction()

# The Debian release whose root builds a release: its record names it, and a rebuild makes a root
# of it, on whichever release its host runs.
set(VOWEL_CASE_FILTER_RELEASE_SUITE bookworm)

# vowel_case_filter_release_tools(<variable>): the programs that a release's builds run in its
# root: each target's compiler, and the tools of the packages.
function(vowel_case_filter_release_tools variable)
  set(tools cmake ninja gzip tar dpkg-deb dpkg-shlibdeps file readelf rpmbuild strip-nondeterminism
            ${VOWEL_CASE_FILTER_WINDOWS_TRIPLE}-g++-posix ${VOWEL_CASE_FILTER_WINDOWS_TRIPLE}-windres)
  get_property(targets GLOBAL PROPERTY VOWEL_CASE_FILTER_TARGETS)
  foreach(arch IN LISTS targets)
    vowel_case_filter_target_fact(qemu ${arch} qemu)
    vowel_case_filter_target_fact(triple ${arch} triple)
    if(qemu)
      list(APPEND tools ${triple}-g++)
    else()
      list(APPEND tools g++)
    endif()
  endforeach()
  set(${variable} ${tools} PARENT_SCOPE)
endfunction()

# vowel_case_filter_root_packages(<variable>): the packages that a release's root is made from:
# those of its tools, and the source of the C library that the native static tarball links in;
# and, where the archive serves it at the root's version of that library, each cross target's own
# libc6-dev, which its static tarball then links in (packaging/tarball.cmake), for the same source.
function(vowel_case_filter_root_packages variable)
  vowel_case_filter_release_tools(tools)
  vowel_case_filter_packages(packages ${tools} /usr/src/glibc/debian/changelog)
  vowel_case_filter_cross_targets(cross)
  foreach(arch IN LISTS cross)
    list(APPEND packages libc6-dev:${arch}?)
  endforeach()
  set(${variable} ${packages} PARENT_SCOPE)
endfunction()

# vowel_case_filter_root(<variable> <suite> <archives> <package>...): the folder of a root of the
# suite with the packages, made by root.sh, or cached; <archives> is a list, empty for Debian's.
function(vowel_case_filter_root variable suite archives)
  execute_process(COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/root.sh make ${suite} apt ${archives}
                          -- ${ARGN}
                  OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    vowel_case_filter_fail("The release's Debian ${suite} root cannot be made, as said above")
  endif()
  set(${variable} ${root} PARENT_SCOPE)
endfunction()
