# Included by the consumer projects once tolvane::tolvane exists.
# tolvane_consumer(SOURCE) builds the program SOURCE (consumer.c or
# consumer.cpp) against tolvane::tolvane, runs it on consumer.conf, and looks
# at what it loads.

set(CONSUMER_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_EXTENSIONS OFF)
set(CMAKE_CXX_STANDARD 11) # the header asks for no recent C++
set(CMAKE_CXX_EXTENSIONS OFF)

find_program(CONSUMER_READELF NAMES readelf)
if(NOT CONSUMER_READELF)
  message(FATAL_ERROR "readelf not found")
endif()

function(tolvane_consumer source)
  get_filename_component(extension ${source} EXT)
  string(REPLACE "." "" program "consumer_${extension}")
  add_executable(${program} ${CONSUMER_SOURCE_DIR}/${source})
  target_link_libraries(${program} PRIVATE tolvane::tolvane)
  target_compile_options(${program} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  add_test(NAME ${program}
           COMMAND ${program} ${CONSUMER_SOURCE_DIR}/consumer.conf)
  # tolvane::tolvane follows BUILD_SHARED_LIBS: the program needs the shared
  # library by its SONAME, or no tolvane library at all.
  add_test(NAME ${program}_loads
           COMMAND ${CONSUMER_READELF} -d $<TARGET_FILE:${program}>)
  if(BUILD_SHARED_LIBS)
    set_tests_properties(${program}_loads PROPERTIES
      PASS_REGULAR_EXPRESSION "\\(NEEDED\\)[^\n]*\\[libtolvane\\.so\\.1\\]")
  else()
    set_tests_properties(${program}_loads PROPERTIES
      FAIL_REGULAR_EXPRESSION "libtolvane")
  endif()
endfunction()
