# Set-up and clean-up of the wine session that the Windows tests run in:
#   cmake -DACTION=setup|cleanup -DWINE=... -DWINESERVER=... -DPREFIX=... -DRUNTIME=... [-DEXE=...]
#         -P this
# Without a persistent server, each wine process would start one of its own, at seconds a run.
# The prefix and the folder of wine's run-time files, which only its user may enter, are those of
# the toolchain file's emulator.
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{XDG_RUNTIME_DIR} ${RUNTIME})
file(MAKE_DIRECTORY ${RUNTIME})
file(CHMOD ${RUNTIME} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

if(ACTION STREQUAL "cleanup")
  execute_process(COMMAND ${WINESERVER} -k RESULT_VARIABLE ignored)
  return()
endif()

# Creating the prefix offers to install wine's Mono and Gecko, which no test needs.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND ${WINE} wineboot --init INPUT_FILE /dev/null
                OUTPUT_FILE ${PREFIX}.log ERROR_FILE ${PREFIX}.log RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(READ ${PREFIX}.log log)
  message(FATAL_ERROR "wineboot --init failed (${result}):\n${log}")
endif()
unset(ENV{WINEDLLOVERRIDES})
execute_process(COMMAND ${WINESERVER} -w)
# All of its streams on /dev/null: whatever it starts inherits them, and a pipe held open there
# would keep a test waiting for the end of its output.
execute_process(COMMAND ${WINESERVER} -p INPUT_FILE /dev/null OUTPUT_FILE /dev/null
                ERROR_FILE /dev/null RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wineserver -p failed (${result})")
endif()

# For an .exe that is missing, wine prints on standard output and exits 1, as the program does
# when it fails: check here that it starts and, on empty input, ends with 0 and writes nothing.
execute_process(COMMAND ${WINE} ${EXE} INPUT_FILE /dev/null OUTPUT_FILE ${PREFIX}.warm-up.out
                ERROR_FILE ${PREFIX}.warm-up.err RESULT_VARIABLE result)
file(READ ${PREFIX}.warm-up.out out)
file(READ ${PREFIX}.warm-up.err err)
if(NOT result EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "${EXE} on empty input under wine: status ${result}\n${out}${err}")
endif()
