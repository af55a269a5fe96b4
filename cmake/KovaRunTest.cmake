# The test of kova_add_test (cmake -P): KIC and CODE given, EXPECT optional.
execute_process(COMMAND "${KIC}" run "${CODE}"
  INPUT_FILE /dev/null
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kic run ${CODE} ended with status ${status}\n${errors}")
endif()
if(NOT EXPECT STREQUAL "")
  file(READ "${EXPECT}" expected)
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "kic run ${CODE}: the output differs from ${EXPECT}\n"
      "--- expected\n${expected}--- got\n${output}")
  endif()
endif()
