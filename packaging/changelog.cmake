# The newest entry of packaging/changelog, in Debian's changelog format, which says once, for the
# build, the packages and the release, what the package is called, which version is built, who
# made it and when:
#   vowel_case_filter_changelog(<source directory>) sets, in the caller's scope,
#     VOWEL_CASE_FILTER_PACKAGE     the package's name (vowel-case-filter)
#     VOWEL_CASE_FILTER_VERSION     its version (1.0.0)
#     VOWEL_CASE_FILTER_MAINTAINER  who made the entry (Name <address>)
#     VOWEL_CASE_FILTER_DATE        the entry's time, in seconds since 1970
function(vowel_case_filter_changelog source_dir)
  set(changelog ${source_dir}/packaging/changelog)
  file(STRINGS ${changelog} head LIMIT_COUNT 1)
  if(NOT head MATCHES "^([a-z0-9][a-z0-9+.-]+) \\(([^) ]+)\\) [^;]+; ")
    message(FATAL_ERROR "${changelog} begins with no entry: ${head}")
  endif()
  set(package ${CMAKE_MATCH_1})
  set(version ${CMAKE_MATCH_2})
  file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT trailer MATCHES "^ -- (.+ <[^>]+>)  (.+)$")
    message(FATAL_ERROR "${changelog}'s newest entry ends with no trailer: ${trailer}")
  endif()
  set(maintainer ${CMAKE_MATCH_1})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C TZ=UTC0 date -u -d "${CMAKE_MATCH_2}" +%s
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT date MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${changelog}'s newest entry has a date that date cannot read: "
                        "${CMAKE_MATCH_2}")
  endif()
  set(VOWEL_CASE_FILTER_PACKAGE ${package} PARENT_SCOPE)
  set(VOWEL_CASE_FILTER_VERSION ${version} PARENT_SCOPE)
  set(VOWEL_CASE_FILTER_MAINTAINER "${maintainer}" PARENT_SCOPE)
  set(VOWEL_CASE_FILTER_DATE ${date} PARENT_SCOPE)
endfunction()
