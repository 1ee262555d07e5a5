# cmake -DTOOL=PROGRAM -DPAGE=MAN_PAGE [-DEMULATOR=COMMAND] -P options.cmake
# The options that PROGRAM --help lists (indented lines that begin with '-',
# and the bracketed ones of its usage line) are the options whose tags stand
# in the OPTIONS section of its page: the same set.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${emulator} ${TOOL} --help OUTPUT_VARIABLE help
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help exited with ${status}")
endif()
string(REGEX MATCHALL "\n[ \t]+-[^ \t\n,=]*" listed "\n${help}")
string(REGEX MATCHALL "\\[-[^] \t\n|]*" bracketed "${help}")
# A '[' in a list element would keep the list from splitting at ';'.
string(REPLACE "[" "" bracketed "${bracketed}")
set(in_help "")
foreach(option IN LISTS listed bracketed)
  string(REGEX REPLACE "^[\n \t]+" "" option "${option}")
  list(APPEND in_help "${option}")
endforeach()

file(READ ${PAGE} page)
string(FIND "${page}" "\n.SH OPTIONS\n" begin)
if(begin LESS 0)
  message(FATAL_ERROR "${PAGE}: no OPTIONS section")
endif()
math(EXPR begin "${begin} + 1")
string(SUBSTRING "${page}" ${begin} -1 section)
string(FIND "${section}" "\n.SH " end)
string(SUBSTRING "${section}" 0 ${end} section)
string(REGEX MATCHALL "\n\\.TP\n\\.[A-Z]+ [^ \n]+" tags "${section}")
set(in_page "")
foreach(tag IN LISTS tags)
  string(REGEX REPLACE "^\n\\.TP\n\\.[A-Z]+ " "" option "${tag}")
  string(REPLACE "\"" "" option "${option}")
  string(REPLACE "\\-" "-" option "${option}")
  list(APPEND in_page "${option}")
endforeach()

foreach(set in_help in_page)
  list(REMOVE_DUPLICATES ${set})
  list(SORT ${set})
endforeach()
if(NOT in_help STREQUAL in_page)
  message(FATAL_ERROR "the options differ:\n  ${TOOL} --help: ${in_help}\n"
                      "  ${PAGE}: ${in_page}")
endif()
message("${TOOL}: the page and --help name the same options: ${in_help}")
