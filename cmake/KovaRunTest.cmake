# The test of kova_add_test (cmake -P): KIC, CODE, EXIT and OUTPUT given;
# SOURCE, INPUT and EXPECT may be empty.
set(command "${KIC}" run)
if(NOT SOURCE STREQUAL "")
  list(APPEND command "--source=${SOURCE}")
endif()
if(INPUT STREQUAL "")
  set(INPUT /dev/null)
endif()
file(REMOVE "${OUTPUT}")
execute_process(COMMAND ${command} -- "${CODE}"
  INPUT_FILE "${INPUT}"
  OUTPUT_FILE "${OUTPUT}"
  RESULT_VARIABLE status
  ERROR_VARIABLE errors)
# A program that ends by `exi` writes nothing on standard error; kic's
# report there means a fault, whose status may equal the one expected.
# kic's lines as it wrote them (FATAL_ERROR would wrap them), so that an
# editor finds the source's place in the traceback.
if(NOT status STREQUAL "${EXIT}" OR (NOT EXIT EQUAL 0 AND NOT errors STREQUAL ""))
  message(NOTICE "${errors}")
  message(FATAL_ERROR "kic run ${CODE} ended with status ${status}, expected ${EXIT}")
endif()
if(NOT EXPECT STREQUAL "")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${EXPECT}" "${OUTPUT}"
    RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(NOT differs EQUAL 0)
    file(READ "${EXPECT}" expected)
    file(READ "${OUTPUT}" output)
    message(NOTICE "--- expected\n${expected}\n--- got (in ${OUTPUT})\n${output}")
    message(FATAL_ERROR "kic run ${CODE}: the output differs from ${EXPECT}")
  endif()
endif()
