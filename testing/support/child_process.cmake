# Running helper processes from tests with a time-out. Included by the support
# folder's CMakeLists.txt.
add_library(zarn_testing_child_process STATIC
  ${CMAKE_CURRENT_LIST_DIR}/child_process_runner.cc
)
target_include_directories(zarn_testing_child_process PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zarn_testing_child_process PUBLIC platform_os)
