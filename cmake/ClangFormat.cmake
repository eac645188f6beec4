# cmake -DCLANG_FORMAT=PATH -DMODE=format|check -P ClangFormat.cmake, run in
# the source tree: clang-format over every C and C++ file git tracks.
# "format" rewrites the files in place; "check" changes nothing and fails,
# naming the files, when any of them is not formatted.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND git ls-files -- "*.cpp" "*.h" "*.c"
    OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
    message(FATAL_ERROR "git ls-files failed: the source tree must be a git checkout")
endif()
string(REPLACE "\n" ";" files "${listing}")
list(FILTER files EXCLUDE REGEX "^$")

if(MODE STREQUAL "format")
    execute_process(COMMAND ${CLANG_FORMAT} -i ${files} RESULT_VARIABLE status)
elseif(MODE STREQUAL "check")
    execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files} RESULT_VARIABLE status)
else()
    message(FATAL_ERROR "MODE must be format or check, not '${MODE}'")
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "clang-format (${MODE}) failed")
endif()
