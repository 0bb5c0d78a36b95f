# Read by cpack before each package it builds: fixes what the packages may take from the machine
# that builds them, and stops with what to install where a tool is missing.
cmake_policy(SET CMP0109 NEW) # a program must be executable to count as found

# One clock for every time stamp in a package, which every program that cpack starts inherits,
# strip among them.
include(${CMAKE_CURRENT_LIST_DIR}/epoch.cmake)
vowel_case_filter_epoch(epoch ${CPACK_VOWEL_CASE_FILTER_SOURCE_DIR})
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
# Time stamps in the zip are local times; file listings are sorted by the locale.
set(ENV{TZ} UTC0)
set(ENV{LC_ALL} C)

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/tools.cmake)

if(CPACK_GENERATOR STREQUAL "ZIP")
  vowel_case_filter_require_tool(found strip-nondeterminism "Packaging")
  return()
endif()
if(CPACK_GENERATOR STREQUAL "RPM")
  vowel_case_filter_require_tool(found rpmbuild "Packaging")
  # rpmbuild's scripts cannot quote a path with a space, and CPack refuses one: there, cpack
  # reaches this folder through a link in a private folder of the temporary directory. The
  # folder of the run before, whose name is kept here, is removed.
  if(CPACK_PACKAGE_DIRECTORY MATCHES " ")
    set(record "${CPACK_PACKAGE_DIRECTORY}/rpm-link-folder")
    if(EXISTS "${record}")
      file(READ "${record}" earlier)
      if(earlier MATCHES "^/[^ ]*/vowel_case_filter-rpm\\.[A-Za-z0-9]+$")
        file(REMOVE_RECURSE "${earlier}")
      endif()
    endif()
    execute_process(COMMAND mktemp -d -t vowel_case_filter-rpm.XXXXXXXX OUTPUT_VARIABLE folder
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT folder MATCHES "^/[^ ]+$")
      message(FATAL_ERROR "Packaging: no folder without a space for the RPM's build ('${folder}'): "
                          "set TMPDIR to one")
    endif()
    file(WRITE "${record}" "${folder}")
    file(CREATE_LINK "${CPACK_PACKAGE_DIRECTORY}" ${folder}/build SYMBOLIC)
    set(CPACK_PACKAGE_DIRECTORY ${folder}/build)
  endif()
  return()
endif()
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# A native package's dependencies come from dpkg-shlibdeps, which reads the symbols files of the
# installed libraries; without it CPack would build a package with no Depends field at all. A
# cross-built package's come from the versioned symbols of its binary (depends.cmake), so that
# no C library of the target needs to be installed, at whatever version the machine's has.
# Without file, CPack fails with a message of its own that names no package.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE build_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
set(missing_tools "")
# dpkg-deb writes the package again (rebuild.cmake).
find_program(DPKG_DEB_EXECUTABLE dpkg-deb)
if(NOT DPKG_DEB_EXECUTABLE)
  list(APPEND missing_tools dpkg-deb)
endif()
if(arch STREQUAL build_arch)
  find_program(DPKG_SHLIBDEPS_EXECUTABLE dpkg-shlibdeps)
  if(NOT DPKG_SHLIBDEPS_EXECUTABLE)
    list(APPEND missing_tools dpkg-shlibdeps)
  endif()
endif()
find_program(FILE_EXECUTABLE file)
if(NOT FILE_EXECUTABLE)
  list(APPEND missing_tools file)
endif()
if(missing_tools)
  vowel_case_filter_install_hint(hint ${missing_tools})
  list(JOIN missing_tools " and " missing_tools)
  message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps to compute its dependencies, file "
                      "to find its executables and dpkg-deb to write it, and ${missing_tools} was "
                      "not found; ${hint}")
endif()

# The package's Architecture must be that of the binary it holds, by its ELF header, for the
# targets of the list, which say what the header holds; a machine that the list lacks is taken at
# its word.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/targets.cmake)
vowel_case_filter_target_listed(listed ${arch})
if(listed)
  vowel_case_filter_target_fact(wanted ${arch} elf_header)
  vowel_case_filter_elf_header(header ${CPACK_VOWEL_CASE_FILTER_BINARY})
  if(NOT header MATCHES "${wanted}")
    message(FATAL_ERROR "The package would say Architecture: ${arch}, but its binary's ELF header "
                        "says: ${header}")
  endif()
endif()

if(NOT arch STREQUAL build_arch)
  include(${CMAKE_CURRENT_LIST_DIR}/depends.cmake)
  binary_depends(${CPACK_VOWEL_CASE_FILTER_BINARY} CPACK_DEBIAN_PACKAGE_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
