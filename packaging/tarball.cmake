# The static tarball, vowel_case_filter-<version>-<machine>-linux.tar.gz: the program linked
# statically, so that it runs on any Linux of its machine whatever its C library, stripped, with
# its manual page, its licence and the C library's, its changelog and a README, under one folder of
# that name.
# The build makes it, beside the Debian package, from the same source file; make_tarball.cmake
# checks that the program is static before it packs it, since a flag can be overridden.
vowel_case_filter_target_fact(machine ${VOWEL_CASE_FILTER_DEB_ARCH} machine)
# A cross compiler has its own copy of the target's C library (Debian's libc6-dev-<arch>-cross),
# built from a glibc source that the archive may no longer serve. Where the target's own libc6-dev
# is installed beside this machine's (multiarch), the program is linked with its libc.a and
# start-up files instead, a C library whose source the release can give. The headers stay the
# copy's, of the same glibc release: the object that they compile is the same bytes.
set(libc_link "")
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch OUTPUT_VARIABLE multiarch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(multiarch AND EXISTS /usr/lib/${multiarch}/libc.a)
    set(libc_link -B/usr/lib/${multiarch}/ -L/usr/lib/${multiarch})
  endif()
endif()
# A static PIE where the target's C library has its start-up file, rcrt1.o (on Debian 12, amd64,
# arm64 and i386; on Debian 13, s390x and riscv64 too); a plain static executable elsewhere.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${libc_link} -print-file-name=rcrt1.o
                OUTPUT_VARIABLE rcrt1 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(VOWEL_CASE_FILTER_STATIC_LINK static)
if(IS_ABSOLUTE "${rcrt1}")
  set(VOWEL_CASE_FILTER_STATIC_LINK static-pie)
endif()
set(static_link ${VOWEL_CASE_FILTER_STATIC_LINK})

add_executable(vowel_case_filter_static src/vowel_case_filter.cpp)
vowel_case_filter_defaults(vowel_case_filter_static)
vowel_case_filter_harden(vowel_case_filter_static)
# Hardened, but linked by the flag of the target's static link alone: the PIE property would add
# a -pie or -no-pie after it, which wins.
set_property(TARGET vowel_case_filter_static PROPERTY POSITION_INDEPENDENT_CODE)
set_target_properties(vowel_case_filter_static PROPERTIES OUTPUT_NAME vowel_case_filter
                                                          RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/static)
if(static_link STREQUAL "static-pie")
  target_compile_options(vowel_case_filter_static PRIVATE -fPIE)
endif()
target_link_options(vowel_case_filter_static PRIVATE -${static_link} ${libc_link})

# The C library that is linked in, for its licence's sake: its version, the Debian package that
# holds it, and the file of the release folder that holds its source.
include(${PROJECT_SOURCE_DIR}/packaging/glibc.cmake)
vowel_case_filter_glibc(${CMAKE_CXX_COMPILER} ${libc_link})

set(GLIBC_LICENSE /usr/share/common-licenses/LGPL-2.1
    CACHE FILEPATH "The text of the LGPL 2.1, which the static tarball holds for the C library")
if(NOT EXISTS ${GLIBC_LICENSE})
  message(FATAL_ERROR "The static tarball holds the C library's licence, the LGPL 2.1, which "
                      "was not found in ${GLIBC_LICENSE}; on Debian, base-files has it. Set "
                      "GLIBC_LICENSE to its path.")
endif()
configure_file(packaging/README-linux.txt.in ${PROJECT_BINARY_DIR}/static/README.txt @ONLY)

set(VOWEL_CASE_FILTER_TARBALL
    ${PROJECT_BINARY_DIR}/${PROJECT_NAME}-${PROJECT_VERSION}-${machine}-linux.tar.gz)
get_filename_component(tarball_name ${VOWEL_CASE_FILTER_TARBALL} NAME)
set(made "tarball ${tarball_name}\n")
if(glibc_source)
  string(APPEND made "glibc-source ${glibc_source} ${glibc_source_file}\n")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/artefacts/tarball.txt "${made}")
find_program(READELF_EXECUTABLE NAMES ${CMAKE_READELF} readelf REQUIRED)
add_custom_command(
  OUTPUT ${VOWEL_CASE_FILTER_TARBALL}
  COMMAND
    ${CMAKE_COMMAND} -DOUTPUT=${VOWEL_CASE_FILTER_TARBALL}
    -DBINARY=$<TARGET_FILE:vowel_case_filter_static> -DLINK=${static_link}
    -DSTRIP=${CMAKE_STRIP} -DREADELF=${READELF_EXECUTABLE}
    "-DFILES=${PROJECT_BINARY_DIR}/vowel_case_filter.1|${PROJECT_SOURCE_DIR}/LICENSE|${PROJECT_BINARY_DIR}/static/README.txt|${PROJECT_SOURCE_DIR}/debian/changelog"
    -DGLIBC_LICENSE=${GLIBC_LICENSE} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P
    ${PROJECT_SOURCE_DIR}/packaging/make_tarball.cmake
  DEPENDS vowel_case_filter_static ${PROJECT_BINARY_DIR}/vowel_case_filter.1
          ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/static/README.txt
          ${PROJECT_SOURCE_DIR}/debian/changelog
          ${PROJECT_SOURCE_DIR}/packaging/make_tarball.cmake
  COMMENT "Packing ${VOWEL_CASE_FILTER_TARBALL}"
  VERBATIM)
add_custom_target(tarball ALL DEPENDS ${VOWEL_CASE_FILTER_TARBALL})
