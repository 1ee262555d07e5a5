# cmake -DPROGRAM=... -DCONF=FILE -DEXPECTED=FILE [-DEMULATOR=COMMAND]
#       -P run-example.cmake
# Runs the example program on the page's file: it prints exactly the page's
# output, writes nothing on standard error and exits with status 0.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${CONF} OUTPUT_VARIABLE out
                ERROR_VARIABLE err RESULT_VARIABLE status)
file(READ ${EXPECTED} expected)
if(NOT status EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL expected)
  message(FATAL_ERROR "status ${status}\nstandard output:\n${out}\n"
                      "the page says:\n${expected}\nstandard error:\n${err}")
endif()
