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
elseif(CPACK_GENERATOR STREQUAL "RPM")
  vowel_case_filter_require_tool(found rpmbuild "Packaging")
  # The RPM's architecture must be that of the binary it holds, by its ELF header, as the list of
  # targets says what the header holds.
  include(${CMAKE_CURRENT_LIST_DIR}/../cmake/targets.cmake)
  vowel_case_filter_target_fact(wanted ${CPACK_VOWEL_CASE_FILTER_ARCH} elf_header)
  vowel_case_filter_elf_header(header ${CPACK_VOWEL_CASE_FILTER_BINARY})
  if(NOT header MATCHES "${wanted}")
    message(FATAL_ERROR "The RPM would be for ${CPACK_RPM_PACKAGE_ARCHITECTURE}, but its binary's "
                        "ELF header says: ${header}")
  endif()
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
endif()
