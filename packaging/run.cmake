# vowel_case_filter_run(<command>...): runs the command, and stops the script with its output if it
# fails. The packaging scripts run their tools through it.
function(vowel_case_filter_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${failed}): ${out}")
  endif()
endfunction()
