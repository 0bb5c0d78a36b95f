# The build targets that make a release, in a build of this machine (not a cross build):
#   source_archive  <package>-<version>.tar.gz in the build folder, from the commit checked
#                   out (archive.cmake)
#   dist            the whole release of that commit, in dist/ at the top of the source tree, with
#                   its build record, the C library's sources, SHA256SUMS and, given a key, its
#                   signature (dist.cmake)
set(source_archive ${PROJECT_BINARY_DIR}/${VOWEL_CASE_FILTER_PACKAGE}-${PROJECT_VERSION}.tar.gz)
add_custom_target(
  source_archive
  COMMAND ${CMAKE_COMMAND} -DARCHIVE=${source_archive} -P ${PROJECT_SOURCE_DIR}/release/archive.cmake
  COMMENT "Writing ${source_archive} from the commit checked out"
  VERBATIM)
# CPack's own source package would pack the build folders too; the source archive is the one above.
# CMake makes the target package_source where it finds CPackSourceConfig.cmake, which CPack then
# writes elsewhere, and which an earlier configuration may have left.
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig-unused.cmake)
file(REMOVE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)

if(NOT CMAKE_CROSSCOMPILING)
  set(VOWEL_CASE_FILTER_SIGNING_KEY "" CACHE FILEPATH
      "The OpenPGP secret key (gpg --export-secret-keys) that signs dist/SHA256SUMS; empty: unsigned")
  set(VOWEL_CASE_FILTER_GLIBC_SOURCES "" CACHE PATH
      "A folder of Debian's glibc source packages, for the C libraries of the static tarballs")
  option(VOWEL_CASE_FILTER_TEST_RELEASE
         "Make a test release, not for publication, when a C library's source cannot be had" OFF)
  add_custom_target(
    dist
    COMMAND ${CMAKE_COMMAND} -DSIGNING_KEY=${VOWEL_CASE_FILTER_SIGNING_KEY}
            -DGLIBC_SOURCES=${VOWEL_CASE_FILTER_GLIBC_SOURCES}
            -DTEST_RELEASE=${VOWEL_CASE_FILTER_TEST_RELEASE} -P ${PROJECT_SOURCE_DIR}/release/dist.cmake
    USES_TERMINAL
    COMMENT "Making the release in ${PROJECT_SOURCE_DIR}/dist"
    VERBATIM)
endif()
