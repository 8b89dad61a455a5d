# Builds one layer probe (tests/tools/CMakeLists.txt) and checks the
# compiler's answer: EXPECT is "compiles", or "refused" when the probe's
# header must be found nowhere on its library's include path.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX MATCH "${HEADER}[:'\"]* (No such file or directory|file not found)" missing "${output}")
if(EXPECT STREQUAL "compiles" AND NOT status EQUAL 0)
  message(FATAL_ERROR "${TARGET} did not compile:\n${output}")
elseif(EXPECT STREQUAL "refused" AND (status EQUAL 0 OR NOT missing))
  message(FATAL_ERROR "${TARGET} was not refused for ${HEADER}:\n${output}")
endif()
message(STATUS "${TARGET}: ${EXPECT}")
