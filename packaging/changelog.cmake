# The newest entry of debian/changelog, the project's one changelog, which says once, for the
# build, the packages and the release, what the package is called, which version is built, who
# made it and when:
#   vowel_case_filter_changelog(<source directory>) sets, in the caller's scope,
#     VOWEL_CASE_FILTER_PACKAGE       the package's name (vowel-case-filter)
#     VOWEL_CASE_FILTER_DEB_VERSION   its Debian version (1.0.0-1)
#     VOWEL_CASE_FILTER_VERSION       the upstream part of it (1.0.0)
#     VOWEL_CASE_FILTER_DEB_REVISION  the Debian revision (1)
#     VOWEL_CASE_FILTER_MAINTAINER    who made the entry (Name <address>)
#     VOWEL_CASE_FILTER_DATE          the entry's time, in seconds since 1970
function(vowel_case_filter_changelog source_dir)
  set(changelog ${source_dir}/debian/changelog)
  file(STRINGS ${changelog} head LIMIT_COUNT 1)
  # A version of this package is <upstream>-<revision>, with no epoch: the source package is
  # upstream's source archive and Debian's changes beside it.
  if(NOT head MATCHES "^([a-z0-9][a-z0-9+.-]+) \\((([0-9][A-Za-z0-9.+~]*)-([A-Za-z0-9.+~]+))\\) [^;]+; ")
    message(FATAL_ERROR "${changelog} begins with no entry of a version <upstream>-<revision>: "
                        "${head}")
  endif()
  set(package ${CMAKE_MATCH_1})
  set(deb_version ${CMAKE_MATCH_2})
  set(version ${CMAKE_MATCH_3})
  set(revision ${CMAKE_MATCH_4})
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
  set(VOWEL_CASE_FILTER_DEB_VERSION ${deb_version} PARENT_SCOPE)
  set(VOWEL_CASE_FILTER_VERSION ${version} PARENT_SCOPE)
  set(VOWEL_CASE_FILTER_DEB_REVISION ${revision} PARENT_SCOPE)
  set(VOWEL_CASE_FILTER_MAINTAINER "${maintainer}" PARENT_SCOPE)
  set(VOWEL_CASE_FILTER_DATE ${date} PARENT_SCOPE)
endfunction()
