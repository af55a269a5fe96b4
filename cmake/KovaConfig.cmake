# find_package(Kova): the programs Kova::kova and Kova::kic, and two functions
# that build KOVA programs and run them as tests.
#
#   kova_add_program(NAME SOURCE)
#     Compiles SOURCE (a KOVA program, NAME.kov or any name) into NAME.KIC in
#     the current binary folder, as the build of a target NAME that is part
#     of "all". It runs again when SOURCE or kova changes. A compile error
#     fails the build and leaves no NAME.KIC behind, so the next build tries
#     again; the error line on standard error names SOURCE. NAME holds no
#     period (kova would take it for an extension).
#
#   kova_add_test(NAME CODE [INPUT FILE] [EXPECT_EXIT N] [EXPECT_OUTPUT FILE])
#     A CTest test that runs `kic run` on CODE: the NAME given to
#     kova_add_program, or the path of a code file. The program reads FILE
#     as its input (INPUT; empty without it). The test passes when kic ends
#     with status N (EXPECT_EXIT, 0 to 255, the value of the program's `exi`;
#     0 without it) and, with EXPECT_OUTPUT, when the program's output equals
#     FILE byte for byte. A program of kova_add_program runs with its source
#     named to kic, so a run-time error shows the source's line and the calls
#     that led there; one that ends by a run-time error fails even when kic's
#     status is N. INPUT and EXPECT_OUTPUT files are taken from the current
#     source folder, a code file's path from the current binary folder.

include("${CMAKE_CURRENT_LIST_DIR}/KovaTargets.cmake")

function(kova_add_program name source)
  if(name MATCHES "[.]")
    message(FATAL_ERROR "kova_add_program: the name \"${name}\" holds a period")
  endif()
  get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(code "${CMAKE_CURRENT_BINARY_DIR}/${name}.KIC")
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KovaCompile.cmake")
  add_custom_command(OUTPUT "${code}"
    COMMAND "${CMAKE_COMMAND}" "-DKOVA=$<TARGET_FILE:Kova::kova>" "-DSOURCE=${source}"
            "-DCODE=${code}" -P "${script}"
    DEPENDS "${source}" "$<TARGET_FILE:Kova::kova>" "${script}"
    COMMENT "Compiling KOVA program ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${code}")
  set_target_properties(${name} PROPERTIES KOVA_CODE_FILE "${code}" KOVA_SOURCE_FILE "${source}")
endfunction()

function(kova_add_test name code)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "INPUT;EXPECT_EXIT;EXPECT_OUTPUT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kova_add_test: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  # kova_add_program's source, named to kic: the traceback's lines come from
  # the file the user edits, not from the copy that was compiled.
  set(source "")
  if(TARGET "${code}")
    get_target_property(file "${code}" KOVA_CODE_FILE)
    get_target_property(source "${code}" KOVA_SOURCE_FILE)
  else()
    get_filename_component(file "${code}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  foreach(option INPUT EXPECT_OUTPUT)
    set(${option} "")
    if(DEFINED arg_${option})
      get_filename_component(${option} "${arg_${option}}" ABSOLUTE
                             BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  set(exit 0)
  if(DEFINED arg_EXPECT_EXIT)
    if(NOT arg_EXPECT_EXIT MATCHES "^[0-9]+$" OR arg_EXPECT_EXIT GREATER 255)
      message(FATAL_ERROR "kova_add_test: EXPECT_EXIT \"${arg_EXPECT_EXIT}\" is not a status from 0 to 255")
    endif()
    math(EXPR exit "${arg_EXPECT_EXIT}")
  endif()
  # The program's output goes to a file of the test's own, compared byte for
  # byte (a CMake string ends at a zero byte).
  string(MAKE_C_IDENTIFIER "${name}" id)
  string(MD5 hash "${name}")
  string(SUBSTRING "${hash}" 0 8 hash)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${id}-${hash}.kova-output")
  add_test(NAME "${name}"
    COMMAND "${CMAKE_COMMAND}" "-DKIC=$<TARGET_FILE:Kova::kic>" "-DCODE=${file}"
            "-DSOURCE=${source}" "-DINPUT=${INPUT}" "-DEXIT=${exit}"
            "-DEXPECT=${EXPECT_OUTPUT}" "-DOUTPUT=${output}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KovaRunTest.cmake")
endfunction()
