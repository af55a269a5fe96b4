# The build step of kova_add_program (cmake -P): KOVA, SOURCE and CODE given.
# kova writes NAME.KIC beside NAME.KOV, so the source is compiled as a copy in
# a folder of the build tree; the code file is moved into place only when the
# compilation succeeded, and removed when it failed.
get_filename_component(dir "${CODE}" DIRECTORY)
get_filename_component(name "${CODE}" NAME_WE)
set(work "${dir}/${name}.kova-work")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
configure_file("${SOURCE}" "${work}/${name}.KOV" COPYONLY)
execute_process(COMMAND "${KOVA}" "${name}"
  WORKING_DIRECTORY "${work}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE console
  ERROR_VARIABLE errors)
if(status EQUAL 0 AND EXISTS "${work}/${name}.KIC")
  file(RENAME "${work}/${name}.KIC" "${CODE}")
  file(REMOVE_RECURSE "${work}")
  return()
endif()
file(REMOVE "${CODE}")
file(REMOVE_RECURSE "${work}")
# The report as kova gave it, and its line on standard error naming the real
# source, where an editor can find it.
string(REPLACE "\r" "" console "${console}")
string(REPLACE "${name}.KOV:" "${SOURCE}:" errors "${errors}")
message(NOTICE "${console}${errors}")
message(FATAL_ERROR "kova failed on ${SOURCE} (status ${status}); no ${name}.KIC written")
