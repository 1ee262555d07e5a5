# Installs the build tree BUILD_DIR (configuration CONFIG) into a fresh
# PREFIX: cmake -DBUILD_DIR=... -DPREFIX=... -DCONFIG=... -P install.cmake
unset(ENV{DESTDIR}) # it would send the files elsewhere
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
          --config "${CONFIG}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
