# The build targets that make a release, by the release's program (release/release.py), in a build
# of this machine (not a cross build):
#   source_archive  <package>-<version>.tar.gz in the build folder, from the commit checked out
#   dist            the whole release of that commit, in dist/ at the top of the source tree
set(release_program ${PROJECT_SOURCE_DIR}/release/release.py)
set(source_archive ${PROJECT_BINARY_DIR}/${VOWEL_CASE_FILTER_PACKAGE}-${PROJECT_VERSION}.tar.gz)
add_custom_target(
  source_archive
  COMMAND ${release_program} archive ${source_archive}
  COMMENT "Writing ${source_archive} from the commit checked out"
  VERBATIM)
# CPack's own source package would pack the build folders too; the source archive is the one above.
# CMake makes the target package_source where it finds CPackSourceConfig.cmake, which CPack then
# writes elsewhere, and which an earlier configuration may have left.
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig-unused.cmake)
file(REMOVE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)

if(NOT CMAKE_CROSSCOMPILING)
  set(VOWEL_CASE_FILTER_SIGNING_KEY "" CACHE STRING
      "The OpenPGP secret key (release.py key makes one) that signs dist/SHA256SUMS, or a list of two while users move to a new key; empty: unsigned")
  set(VOWEL_CASE_FILTER_GLIBC_SOURCES "" CACHE PATH
      "A folder of Debian's glibc source packages, for the C libraries of the static tarballs")
  option(VOWEL_CASE_FILTER_TEST_RELEASE
         "Make a test release, not for publication, when a C library's source cannot be had" OFF)
  set(dist_arguments "")
  foreach(key IN LISTS VOWEL_CASE_FILTER_SIGNING_KEY)
    list(APPEND dist_arguments --signing-key ${key})
  endforeach()
  if(VOWEL_CASE_FILTER_GLIBC_SOURCES)
    list(APPEND dist_arguments --glibc-sources ${VOWEL_CASE_FILTER_GLIBC_SOURCES})
  endif()
  if(VOWEL_CASE_FILTER_TEST_RELEASE)
    list(APPEND dist_arguments --test-release)
  endif()
  add_custom_target(
    dist
    COMMAND ${release_program} dist ${dist_arguments}
    USES_TERMINAL
    COMMENT "Making the release in ${PROJECT_SOURCE_DIR}/dist"
    VERBATIM)
endif()
