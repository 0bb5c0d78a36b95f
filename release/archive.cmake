# The source archive of the commit checked out, <package>-<version>.tar.gz, which holds
# <package>-<version>/: a tar written by git, compressed by gzip, so that its bytes do not change
# with git's own compression, which changed in git 2.38. git fills in packaging/commit with the
# commit and its time. git runs without the builder's configuration (tar.umask, for one), and
# gzip without a name or time.
#   cmake -DARCHIVE=<output> -P release/archive.cmake     writes it, from the tree it is in
include_guard(GLOBAL)

# vowel_case_filter_source_archive(<source directory> <output>)
function(vowel_case_filter_source_archive source_dir output)
  vowel_case_filter_require_tool(GIT_EXECUTABLE git "A source archive, made from a git checkout,")
  if(NOT EXISTS ${source_dir}/.git)
    vowel_case_filter_fail("A source archive is made from a git checkout, which ${source_dir} is not")
  endif()
  vowel_case_filter_changelog(${source_dir})
  set(top ${VOWEL_CASE_FILTER_PACKAGE}-${VOWEL_CASE_FILTER_VERSION})
  vowel_case_filter_run(env -i PATH=/usr/bin:/bin HOME=/nonexistent GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
                        ${GIT_EXECUTABLE} -C ${source_dir} archive --format=tar --prefix=${top}/
                        --output=${output}.tar HEAD)
  execute_process(COMMAND env -i PATH=/usr/bin:/bin gzip -9 -n -c ${output}.tar OUTPUT_FILE ${output}
                  RESULT_VARIABLE failed)
  file(REMOVE ${output}.tar)
  if(failed)
    vowel_case_filter_fail("gzip could not compress ${output}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)
  get_filename_component(source_dir ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  if(NOT ARCHIVE)
    vowel_case_filter_fail("Usage: cmake -DARCHIVE=<output> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  vowel_case_filter_source_archive(${source_dir} ${ARCHIVE})
endif()
