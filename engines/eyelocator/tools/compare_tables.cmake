# Runs the table generator into OUT and compares every table with REF.
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${GENERATOR} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator failed: ${rc}")
endif()
foreach(name ClassifieirValBrow FeaXYBrow LayerThreshBrow LayerThreshBrow1)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name}.bin ${REF}/${name}.bin
                  RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${name}.bin differs from the generator's output")
  endif()
endforeach()
