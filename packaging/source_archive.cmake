# `cmake --build --preset release --target source_archive` makes
# vowel-case-filter-<version>.tar.gz in the build directory from the commit checked out. It is
# the same bytes wherever and whenever it is made: git writes the commit's own time into every
# entry, and fixed modes.
find_program(GIT_EXECUTABLE git)
set(source_archive ${PROJECT_BINARY_DIR}/vowel-case-filter-${PROJECT_VERSION}.tar.gz)
if(GIT_EXECUTABLE AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  add_custom_target(
    source_archive
    COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} archive --format=tar.gz
            --prefix=vowel-case-filter-${PROJECT_VERSION}/ --output=${source_archive} HEAD
    COMMENT "Writing ${source_archive} from the commit checked out"
    VERBATIM)
else()
  add_custom_target(
    source_archive
    COMMAND ${CMAKE_COMMAND} -E echo "A source archive is made from a git checkout, with git."
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
