# The layer check must pass on the tree as it is and fail on every kind of
# include against the layering, planted one at a time into a copy of src/:
#   cmake -DSOURCE_DIR=<src> -DCHECK=<check-layers.cmake> -DSCRATCH=<dir> -P layer_check.cmake
set(copy "${SCRATCH}/src")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
file(COPY "${SOURCE_DIR}/" DESTINATION "${copy}")

function(run_check result output)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${copy} -DSTAMP=${SCRATCH}/stamp -P "${CHECK}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} "${code}" PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(code out)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the check refuses the tree as it is:\n${out}")
endif()

# Each case: the file it goes into, then the line planted at its top.
set(cases
  "common/runstate.cpp|#include \"mainConv/rundriver.h\""
  "common/console.cpp|#include \"source/sourceload.h\""
  "source/sourceload.cpp|#include \"conversion/conversion.h\""
  "conversion/conversion.cpp|#include \"mainConv/writer.h\""
  "common/runstate.cpp|#include <mainConv/rundriver.h>"
  "common/console.cpp|#include \"common/../mainConv/rundriver.h\""
  "common/console.cpp|#include \"./common/runstate.h\""
  "common/runstate.cpp|#include \"runstate.h\""
  "source/bmpheader.cpp|  #  include \"mainConv/preview.h\""
)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  file(READ "${copy}/${file}" original)
  file(WRITE "${copy}/${file}" "${line}\n${original}")
  run_check(code out)
  file(WRITE "${copy}/${file}" "${original}")
  if(code EQUAL 0)
    message(FATAL_ERROR "the check let through, in ${file}: ${line}")
  endif()
  if(NOT out MATCHES "${file}")
    message(FATAL_ERROR "the check failed without naming ${file}, for ${line}:\n${out}")
  endif()
endforeach()
list(LENGTH cases n)
message(STATUS "refused all ${n} planted includes")
