# The commit that a source tree is, and the one clock for every time stamp in an artefact, the
# commit's time in seconds since 1970, which
#   cmake -DSOURCE_DIR=<source tree> -P packaging/epoch.cmake
# prints.
include(${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)

# vowel_case_filter_commit(<commit variable> <time variable> <source directory>): the commit and
# its time, from git in a clone, or, in a source archive, from packaging/commit, which git archive
# fills in (.gitattributes); empty where neither says. A clone that git cannot read (one of another
# user, which git calls of dubious ownership) stops here with git's own message, rather than fall
# back to another time in silence.
function(vowel_case_filter_commit commit_variable time_variable source_dir)
  set(line "")
  if(EXISTS ${source_dir}/.git)
    include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../cmake/tools.cmake)
    vowel_case_filter_require_tool(GIT_EXECUTABLE git
                                   "${source_dir}, a git clone whose commit gives the time of every artefact,")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} log -1 --format=%H\ %ct
                    OUTPUT_VARIABLE line OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_VARIABLE error
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "git cannot read the commit of ${source_dir}: ${error}")
    endif()
  elseif(EXISTS ${source_dir}/packaging/commit)
    file(STRINGS ${source_dir}/packaging/commit line LIMIT_COUNT 1)
  endif()
  set(commit "")
  set(time "")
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
    vowel_case_filter_changelog(${source_dir})
    set(epoch ${VOWEL_CASE_FILTER_DATE})
  endif()
  set(${variable} ${epoch} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vowel_case_filter_epoch(epoch ${SOURCE_DIR})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${epoch})
endif()
