# The commit that a source tree is, and the one clock for every time stamp in an artefact, which
#   cmake -DSOURCE_DIR=<source tree> -P packaging/epoch.cmake
# prints.
#
# vowel_case_filter_commit(<commit variable> <time variable> <source directory>): the commit and
# its time, from git in a clone, or, in a source archive, from packaging/commit, which git archive
# fills in (.gitattributes); empty where neither says.
function(vowel_case_filter_commit commit_variable time_variable source_dir)
  set(commit "")
  set(time "")
  find_program(GIT_EXECUTABLE git)
  if(GIT_EXECUTABLE AND EXISTS ${source_dir}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} log -1 --format=%H\ %ct
                    OUTPUT_VARIABLE line OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  elseif(EXISTS ${source_dir}/packaging/commit)
    file(STRINGS ${source_dir}/packaging/commit line LIMIT_COUNT 1)
  endif()
  if(line MATCHES "^([0-9a-f]+) ([0-9]+)$")
    set(commit ${CMAKE_MATCH_1})
    set(time ${CMAKE_MATCH_2})
  endif()
  set(${commit_variable} "${commit}" PARENT_SCOPE)
  set(${time_variable} "${time}" PARENT_SCOPE)
endfunction()

# vowel_case_filter_epoch(<variable> <source directory>): SOURCE_DATE_EPOCH if it is set, else the
# time of the commit that is built, else the date of the newest changelog entry (a copy of the
# tree that is neither a clone nor a source archive).
function(vowel_case_filter_epoch variable source_dir)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    vowel_case_filter_commit(commit epoch ${source_dir})
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS ${source_dir}/packaging/changelog trailer REGEX "^ -- .*  " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*  " "" changelog_date "${trailer}")
    execute_process(COMMAND date -u -d "${changelog_date}" +%s OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No date for the artefacts: set SOURCE_DATE_EPOCH")
  endif()
  set(${variable} ${epoch} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vowel_case_filter_epoch(epoch ${SOURCE_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${epoch})
endif()
