# Fails when a test program lists a parameterised case whose parameter prints
# as raw bytes ("48-byte object <…>") rather than as a readable name.
#   cmake -DPROGRAM=<test program> -P ReadableCaseNames.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()

string(REGEX MATCHALL "[^\n]*-byte object[^\n]*" unreadable "${listing}")
if(unreadable)
    list(JOIN unreadable "\n" lines)
    message(FATAL_ERROR "parameterised cases without a readable name (give their case type a PrintTo):\n${lines}")
endif()

string(REGEX MATCHALL "GetParam\\(\\) = " cases "${listing}")
list(LENGTH cases count)
message(STATUS "${count} parameterised cases, each printed by name")
