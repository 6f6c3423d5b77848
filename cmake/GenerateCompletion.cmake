# Writes `PROGRAM completion SHELL_NAME` to OUTPUT, with HOME set to HOME_DIR.
# cmake -DPROGRAM=... -DSHELL_NAME=bash -DOUTPUT=... -DHOME_DIR=... -P GenerateCompletion.cmake
file(MAKE_DIRECTORY "${HOME_DIR}")
set(ENV{HOME} "${HOME_DIR}")
execute_process(COMMAND "${PROGRAM}" completion "${SHELL_NAME}"
                OUTPUT_FILE "${OUTPUT}.tmp" RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} completion ${SHELL_NAME} failed (${result}): ${errors}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
