# The example tables the packages carry say what the built-in table says:
# conversiontable.txt and conversiontable.hex, each read by the program
# itself through --table, print the same entries as the built-in table, and
# the text table names no code past 15, so that a map with such codes still
# draws its warning.
#   cmake -DMATCONV=... -DTEXT=... -DBINARY=... -DSCRATCH=... -P example_table.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

# The entries --print-table prints, without the comments that say where
# the table came from.
function(printed_entries out)
  execute_process(COMMAND "${MATCONV}" ${ARGN} --print-table WORKING_DIRECTORY "${SCRATCH}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "matconv ${ARGN} --print-table: status ${status}\n${text}${err}")
  endif()
  string(REGEX REPLACE "#[^\n]*\n" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

printed_entries(builtin)
printed_entries(text --table "${TEXT}")
printed_entries(binary --table "${BINARY}")
if(NOT text STREQUAL builtin)
  message(FATAL_ERROR "${TEXT} is not the built-in table:\n${text}\nbut:\n${builtin}")
endif()
if(NOT binary STREQUAL builtin)
  message(FATAL_ERROR "${BINARY} is not the built-in table:\n${binary}\nbut:\n${builtin}")
endif()
if(NOT builtin MATCHES "15 = 4\n$")
  message(FATAL_ERROR "the built-in table ends past code 15:\n${builtin}")
endif()
message(STATUS "the example tables are the built-in table")
