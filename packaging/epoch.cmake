# vowel_case_filter_epoch(<variable> <source directory>): the one clock for every time stamp in
# an artefact. SOURCE_DATE_EPOCH if it is set, else the time of the commit that is built, else,
# outside git (a source archive), the date of the newest changelog entry.
function(vowel_case_filter_epoch variable source_dir)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    find_program(GIT_EXECUTABLE git)
    if(GIT_EXECUTABLE AND EXISTS ${source_dir}/.git)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${source_dir} log -1 --format=%ct
                      OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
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
