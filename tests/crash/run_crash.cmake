# Runs one crash test in a fresh working folder (removed when it passes).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EXE} run ${MODE} ${KILLS} ${SEED} ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "crash test failed (${rc}); the files are kept in ${WORK}")
endif()
file(REMOVE_RECURSE ${WORK})
