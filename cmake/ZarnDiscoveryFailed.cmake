# Stands in for the tests of a program that could not list them: lists them
# again, shows what the program printed and how it ended, and fails.
#   cmake -D PROGRAM=<test program> -D TIMEOUT=<seconds> -P ZarnDiscoveryFailed.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  TIMEOUT ${TIMEOUT}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
message("${output}${errors}")
message(FATAL_ERROR "${PROGRAM} --gtest_list_tests ended with '${result}': none of its tests ran")
