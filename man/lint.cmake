# cmake -DMANDOC=PROGRAM -DPAGES="PAGE;..." -P lint.cmake
# Fails on anything that mandoc -Tlint says of the pages, style included;
# reports itself skipped when there is no mandoc.
if(NOT MANDOC)
  message("mandoc not found: the manual pages are not checked")
  return()
endif()
execute_process(COMMAND ${MANDOC} -Tlint ${PAGES}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "mandoc -Tlint (status ${status}):\n${out}${err}")
endif()
list(LENGTH PAGES count)
message("mandoc -Tlint: ${count} pages, nothing to report")
