# Runs one crash or fault test in a fresh working folder (removed when it
# passes; kept for a look when it fails).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(DEFINED STRIDE)
  execute_process(COMMAND ${EXE} faults ${MODE} ${STRIDE} ${WORK} RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${EXE} run ${MODE} ${KILLS} ${SEED} ${WORK} RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "failed (${rc}); the files are kept in ${WORK}")
endif()
file(REMOVE_RECURSE ${WORK})
