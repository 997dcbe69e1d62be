# Runs one Quorvel case through the runtime in a fresh folder and compares its standard output
# byte for byte with the expected file. The exit status must be 0 unless <case>.status holds
# the status the case expects.
#   -DHALVET=<runtime> -DCASE=<folder>/<name>.qvs -DWORK=<scratch folder>
get_filename_component(name "${CASE}" NAME_WE)
get_filename_component(folder "${CASE}" DIRECTORY)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# The case's folder is also its save directory, so files it writes stay in the scratch folder.
file(COPY "${CASE}" DESTINATION "${WORK}")
# Files the case reads or includes travel with it: <name>_*.
file(GLOB extras "${folder}/${name}_*")
if(extras)
  file(COPY ${extras} DESTINATION "${WORK}")
endif()
execute_process(COMMAND "${HALVET}" "${WORK}/${name}.qvs"
                WORKING_DIRECTORY "${WORK}"
                OUTPUT_FILE "${WORK}/output.txt"
                ERROR_VARIABLE errors
                RESULT_VARIABLE status
                TIMEOUT 120)
set(expected_status 0)
if(EXISTS "${folder}/${name}.status")
  file(STRINGS "${folder}/${name}.status" expected_status LIMIT_COUNT 1)
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/output.txt" "${folder}/${name}.expected"
                RESULT_VARIABLE different)
if(different)
  file(READ "${WORK}/output.txt" got)
  message(FATAL_ERROR "${name}: standard output differs from ${name}.expected\n--- got ---\n${got}\n--- errors ---\n${errors}")
endif()
if(NOT "${status}" STREQUAL "${expected_status}")
  message(FATAL_ERROR "${name}: exit status ${status}, expected ${expected_status}\n${errors}")
endif()
