# The scratch folder of dist.cmake and verify.cmake, and their one clock. The builds themselves run
# in a Debian root (root.sh run), which gives them their environment; nothing of the builder's
# shell reaches them.
include_guard(GLOBAL)

# vowel_case_filter_in_scratch(<script> [DEFINE <-D argument>...] [ARGS <argument>...]): runs
# <script> again, with cmake -P, given -DRELEASE_SCRATCH=<a new folder in TMPDIR>, and stops this
# script where that one failed. The folder is removed at the end, unless the script failed and left
# a file KEEP in it: then it is named.
function(vowel_case_filter_in_scratch script)
  cmake_parse_arguments(PARSE_ARGV 1 run "" "" "DEFINE;ARGS")
  set(tmp "$ENV{TMPDIR}")
  if(NOT tmp)
    set(tmp /tmp)
  endif()
  execute_process(COMMAND mktemp -d ${tmp}/vowel_case_filter_release.XXXXXX
                  OUTPUT_VARIABLE scratch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -DRELEASE_SCRATCH=${scratch} ${run_DEFINE} -P ${script}
                          ${run_ARGS} RESULT_VARIABLE result)
  if(result EQUAL 0)
    file(REMOVE_RECURSE ${scratch})
  elseif(EXISTS ${scratch}/KEEP)
    message(FATAL_ERROR "Stopped, as said above; what it made is kept in ${scratch}")
  else()
    file(REMOVE_RECURSE ${scratch})
    message(FATAL_ERROR "Stopped, as said above")
  endif()
endfunction()

# vowel_case_filter_release_epoch(<epoch>): the commit's time, <epoch>, as SOURCE_DATE_EPOCH, the
# one clock of the builds; a SOURCE_DATE_EPOCH of the builder's that is another time is refused.
function(vowel_case_filter_release_epoch epoch)
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL epoch)
    vowel_case_filter_fail(
      "SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH} is set, but a release has one clock, its "
      "commit's time, ${epoch}: unset SOURCE_DATE_EPOCH, or set it to that time")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endfunction()

# vowel_case_filter_keep_scratch(): the scratch folder stays, for what it holds to be looked at,
# when the script fails.
function(vowel_case_filter_keep_scratch)
  file(WRITE ${RELEASE_SCRATCH}/KEEP "")
endfunction()
