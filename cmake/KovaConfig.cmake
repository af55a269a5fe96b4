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
#   kova_add_test(NAME CODE [EXPECT_OUTPUT FILE])
#     A CTest test that runs `kic run` on CODE: the NAME given to
#     kova_add_program, or the path of a code file. It passes when kic ends
#     with status 0 and, with EXPECT_OUTPUT, when the program's output equals
#     FILE byte for byte. The program's input is empty.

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
  set_target_properties(${name} PROPERTIES KOVA_CODE_FILE "${code}")
endfunction()

function(kova_add_test name code)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "EXPECT_OUTPUT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kova_add_test: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(TARGET "${code}")
    get_target_property(file "${code}" KOVA_CODE_FILE)
  else()
    get_filename_component(file "${code}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(expect "")
  if(DEFINED arg_EXPECT_OUTPUT)
    get_filename_component(expect "${arg_EXPECT_OUTPUT}" ABSOLUTE
                           BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  add_test(NAME "${name}"
    COMMAND "${CMAKE_COMMAND}" "-DKIC=$<TARGET_FILE:Kova::kic>" "-DCODE=${file}"
            "-DEXPECT=${expect}" -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KovaRunTest.cmake")
endfunction()
