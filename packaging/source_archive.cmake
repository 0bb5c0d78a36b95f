# `cmake --build --preset release --target source_archive` makes
# vowel-case-filter-<version>.tar.gz in the build directory from the commit checked out
# (release.cmake). It is the same bytes wherever and whenever it is made: git writes the commit's
# own time into every entry, and fixed modes, and gzip leaves out its own name and time.
set(source_archive ${PROJECT_BINARY_DIR}/vowel-case-filter-${PROJECT_VERSION}.tar.gz)
add_custom_target(
  source_archive
  COMMAND ${CMAKE_COMMAND} -DARCHIVE=${source_archive} -P
          ${PROJECT_SOURCE_DIR}/packaging/release.cmake
  COMMENT "Writing ${source_archive} from the commit checked out"
  VERBATIM)
# CPack's own source package would pack the build folders too; the source archive is the one above.
# CMake makes the target package_source where it finds CPackSourceConfig.cmake, which CPack then
# writes elsewhere, and which an earlier configuration may have left.
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig-unused.cmake)
file(REMOVE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
