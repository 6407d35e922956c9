# Build rules shared by every target of the tree.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)

# Debug sections compressed: a whole build with its tests keeps its line tables
# for debuggers and sanitizer reports at a fraction of the disk.
add_compile_options(-gz)
add_link_options(-gz)

set(ZARN_SANITIZER "" CACHE STRING "Sanitizer build: empty, 'address' (ASan+UBSan) or 'thread'")
if(ZARN_SANITIZER STREQUAL "address")
  # GCC's "undefined" leaves float-to-integer conversions out of range unchecked.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
elseif(ZARN_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZARN_SANITIZER STREQUAL "")
  message(FATAL_ERROR "Unknown ZARN_SANITIZER '${ZARN_SANITIZER}'")
endif()

# Fuzz build (clang only): coverage for every object, libFuzzer programs from
# zarn_fuzzer. Tests are not built in this mode. Optimised a little (-O1, with
# assertions kept): unoptimised, the zip reader's per-call callbacks alone held
# a target at about 550 inputs a second, below what the run floor needs.
option(ZARN_FUZZ "Build the libFuzzer targets" OFF)
if(ZARN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link -O1)
endif()

#   zarn_fuzzer(<target> SOURCES ... [LIBS ...])
function(zarn_fuzzer target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()

option(ZARN_LTO "Link-time optimisation with one-definition-rule checks across deliverables" OFF)
if(ZARN_LTO)
  # Deliverables reuse class names of one another (each in its own binary);
  # a one-definition-rule clash inside one binary fails the build.
  add_compile_options(-flto=auto -Wodr -Werror=odr -Werror=lto-type-mismatch)
  add_link_options(-flto=auto -Wodr -Werror=odr -Werror=lto-type-mismatch)
endif()

# A shared object of the system: hidden symbols, no undefined references, and
# only the names in EXPORTS visible to whoever loads it.
#   zarn_shared_library(<target> EXPORTS <symbol>... SOURCES <file>...)
# Symbols may be C names or C++ wildcards understood by the linker's version
# script (for example "extern \"C++\" { PMChatClientFactory::*; }").
function(zarn_shared_library target)
  cmake_parse_arguments(ARG "" "" "EXPORTS;SOURCES;VERSION_SCRIPT_EXTRA" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  zarn_limit_exports(${target} EXPORTS ${ARG_EXPORTS} VERSION_SCRIPT_EXTRA ${ARG_VERSION_SCRIPT_EXTRA})
endfunction()

# A shipped library and its test build from the same sources: <target>, and
# <target>_scripted, compiled with <DEFINE>=1 and exporting SCRIPTED_EXPORTS
# too, with the same file name and soname in bin/<target>_scripted/ (see
# zarn_link_scripted).
#   zarn_scripted_library(<target> DEFINE <name> SOURCES ... EXPORTS ... [SCRIPTED_EXPORTS ...])
function(zarn_scripted_library target)
  cmake_parse_arguments(ARG "" "DEFINE" "SOURCES;EXPORTS;SCRIPTED_EXPORTS" ${ARGN})
  zarn_shared_library(${target} SOURCES ${ARG_SOURCES} EXPORTS ${ARG_EXPORTS})
  zarn_shared_library(${target}_scripted SOURCES ${ARG_SOURCES}
    EXPORTS ${ARG_EXPORTS} ${ARG_SCRIPTED_EXPORTS})
  set_target_properties(${target}_scripted PROPERTIES
    OUTPUT_NAME ${target}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/${target}_scripted)
  target_compile_definitions(${target}_scripted PRIVATE ${ARG_DEFINE}=1)
endfunction()

# Links |target| (a test or benchmark) with |scripted|, the test build of a shipped library
# that carries the same soname and lives in bin/<scripted>/, and makes the target find that
# build first at run time, before the shipped one in bin.
function(zarn_link_scripted target scripted)
  target_link_libraries(${target} PRIVATE ${scripted})
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON)
  target_link_options(${target} PRIVATE
    "-Wl,-rpath,${CMAKE_BINARY_DIR}/bin/${scripted}:${CMAKE_BINARY_DIR}/bin")
endfunction()

function(zarn_limit_exports target)
  cmake_parse_arguments(ARG "" "" "EXPORTS;VERSION_SCRIPT_EXTRA" ${ARGN})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map")
  set(body "{\n  global:\n")
  foreach(sym IN LISTS ARG_EXPORTS)
    string(APPEND body "    ${sym};\n")
  endforeach()
  foreach(line IN LISTS ARG_VERSION_SCRIPT_EXTRA)
    string(APPEND body "    ${line}\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(GENERATE OUTPUT "${script}" CONTENT "${body}")
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${script}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}")
  # Sanitizer runtimes resolve their symbols from the executable, so a
  # sanitized shared object legitimately has undefined references.
  if(ZARN_SANITIZER STREQUAL "")
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
  endif()
endfunction()

# An extension plug-in: a shared object on the scaffold that exports
# GetIExtension (and EXTRA_EXPORTS where its interface needs more).
# OWN_EXTENSION_IMPL: the plug-in brings its own ExtensionImpl and
# GetIExtension and takes only the scaffold's context and answer helpers, so
# that no second ExtensionImpl enters the binary.
#   zarn_plugin(<target> OUTPUT_NAME <name> SOURCES ... [LIBS ...] [EXTRA_EXPORTS ...]
#               [OWN_EXTENSION_IMPL])
function(zarn_plugin target)
  cmake_parse_arguments(ARG "OWN_EXTENSION_IMPL" "OUTPUT_NAME" "SOURCES;LIBS;EXTRA_EXPORTS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  zarn_limit_exports(${target} EXPORTS GetIExtension ${ARG_EXTRA_EXPORTS})
  if(ARG_OWN_EXTENSION_IMPL)
    target_link_libraries(${target} PRIVATE zarn_plugin_scaffold_context ${ARG_LIBS})
  else()
    target_link_libraries(${target} PRIVATE zarn_plugin_scaffold ${ARG_LIBS})
  endif()
  # Unloading must really unmap a plug-in, so that a newer version loaded
  # later runs new code: unique symbols would pin it. Libraries beside a
  # plug-in are found through its RUNPATH, never through the process's
  # search path. The build tree's plug-in is the shipped one: its RUNPATH is
  # $ORIGIN only, never the build folder (a test that moves a plug-in installs
  # its companion libraries beside it).
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE "-Wl,--enable-new-dtags")
  # Nothing inside the plug-in calls its entry point, so make the linker take
  # it from the scaffold archive.
  target_link_options(${target} PRIVATE "-Wl,--undefined=GetIExtension")
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "lib")
endfunction()

# A GoogleTest executable registered with CTest.
#   zarn_test(<target> LABEL unit|e2e SOURCES ... [LIBS ...] [TIMEOUT seconds] [SERIAL])
# SERIAL runs the test alone, for tests that start a whole browser.
function(zarn_test target)
  cmake_parse_arguments(ARG "SERIAL" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set(environment "")
  set(fixture "")
  # Sanitizer builds: every process the test starts (the test program and any
  # child that inherits its environment) writes its reports into the run's
  # report folder, named after the program; the folder's check (see
  # zarn_sanitizer_report_check) fails the run on a report of ours, so a
  # child's report cannot pass unseen when the child's exit code or output is
  # not the test's. The test program's own report still fails its test: the
  # sanitizers keep their exit codes with log_path. A fatal UndefinedBehavior
  # report ignores log_path and stays on the process's standard error.
  # Children given their own options (SanitizerReportVariables) write where
  # those say instead.
  set(log "log_path=${ZARN_SANITIZER_REPORT_FOLDER}/report.${target}")
  if(ZARN_SANITIZER STREQUAL "address")
    # One variable only (the properties reach the tests as one flat list):
    # the common options in LSAN_OPTIONS, read after ASAN_OPTIONS, hold for
    # AddressSanitizer's reports as well as for leaks.
    set(environment
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/sanitizers/lsan_in_process_suppressions.txt:${log}")
    set(fixture FIXTURES_REQUIRED zarn_sanitizer_reports)
  elseif(ZARN_SANITIZER STREQUAL "thread")
    set(environment
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/sanitizers/tsan_in_process_suppressions.txt:${log}")
    set(fixture FIXTURES_REQUIRED zarn_sanitizer_reports)
  endif()
  zarn_discover_tests(${target}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${ARG_SERIAL}
               ENVIRONMENT "${environment}" ${fixture})
endfunction()

# Sanitizer builds: the folder where every test's processes write their
# reports (see zarn_test). It exists from configuration on, since a sanitizer
# that cannot open its log file ends the process; and every user may write
# there (sticky, as /tmp), since tests run programs as an ordinary user too.
set(ZARN_SANITIZER_REPORT_FOLDER "${PROJECT_BINARY_DIR}/sanitizer-reports")
if(NOT ZARN_SANITIZER STREQUAL "")
  file(MAKE_DIRECTORY "${ZARN_SANITIZER_REPORT_FOLDER}")
  execute_process(COMMAND chmod 1777 "${ZARN_SANITIZER_REPORT_FOLDER}")
endif()

# Sanitizer builds: the tests that empty the report folder before the first
# test of a run and judge what is in it after the last one, failing when a
# report is ours (AppendReportsAndFindOurs) and printing it. |checker| is the
# zarn_sanitizer_reports program.
function(zarn_sanitizer_report_check checker)
  if(ZARN_SANITIZER STREQUAL "")
    return()
  endif()
  add_test(NAME zarn_sanitizer_reports.Clear
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${ZARN_SANITIZER_REPORT_FOLDER}
            -P ${ZARN_CLEAR_REPORTS_SCRIPT})
  set_tests_properties(zarn_sanitizer_reports.Clear PROPERTIES
    FIXTURES_SETUP zarn_sanitizer_reports)
  add_test(NAME zarn_sanitizer_reports.Check
    COMMAND $<TARGET_FILE:${checker}> --ours-only ${ZARN_SANITIZER_REPORT_FOLDER})
  # The checker is a sanitizer build as well: its own reports go to its
  # standard error, never into the folder it judges.
  set_tests_properties(zarn_sanitizer_reports.Check PROPERTIES
    FIXTURES_CLEANUP zarn_sanitizer_reports
    ENVIRONMENT "ASAN_OPTIONS=log_path=stderr;LSAN_OPTIONS=log_path=stderr;UBSAN_OPTIONS=log_path=stderr;TSAN_OPTIONS=log_path=stderr")
endfunction()

# Registers each test of a GoogleTest program with CTest, listing them when
# ctest starts (after the program is built). A program that cannot list its
# tests (it crashes at start, or hangs) does not stop ctest: a warning names
# it, and in place of its tests one test "<target>.ListTests" runs and fails,
# showing the listing's output and result, while every other program's tests
# run as usual.
#   zarn_discover_tests(<target> [PROPERTIES <name> <value>...])
set(ZARN_DISCOVERY_FAILED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZarnDiscoveryFailed.cmake")
set(ZARN_CLEAR_REPORTS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/ZarnClearSanitizerReports.cmake")
function(zarn_discover_tests target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  # Generous: a sanitized program on a loaded machine starts slowly, and a
  # listing cut short hides the whole program.
  set(timeout 60)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(tests_file "${base}_tests.cmake")
  set(include_file "${base}_include.cmake")
  set(exe "$<TARGET_FILE:${target}>")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  string(CONCAT content
    "set(_zarn_properties [==[${ARG_PROPERTIES}]==])\n"
    "if(NOT EXISTS [==[${exe}]==])\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "elseif(EXISTS [==[${tests_file}]==] AND\n"
    "       [==[${tests_file}]==] IS_NEWER_THAN [==[${exe}]==] AND\n"
    "       [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  execute_process(COMMAND [==[${exe}]==] --gtest_list_tests\n"
    "    WORKING_DIRECTORY [==[${dir}]==] TIMEOUT ${timeout}\n"
    "    RESULT_VARIABLE _zarn_result OUTPUT_QUIET ERROR_QUIET)\n"
    "  if(_zarn_result EQUAL 0)\n"
    "    include([==[${_GOOGLETEST_DISCOVER_TESTS_SCRIPT}]==])\n"
    "    gtest_discover_tests_impl(\n"
    "      TEST_EXECUTABLE [==[${exe}]==]\n"
    "      TEST_EXECUTOR [==[]==]\n"
    "      TEST_WORKING_DIR [==[${dir}]==]\n"
    "      TEST_EXTRA_ARGS [==[]==]\n"
    "      TEST_PROPERTIES \"\${_zarn_properties}\"\n"
    "      TEST_PREFIX [==[]==]\n"
    "      TEST_SUFFIX [==[]==]\n"
    "      TEST_FILTER [==[]==]\n"
    "      NO_PRETTY_TYPES [==[FALSE]==]\n"
    "      NO_PRETTY_VALUES [==[FALSE]==]\n"
    "      TEST_LIST [==[${target}_TESTS]==]\n"
    "      CTEST_FILE [==[${tests_file}]==]\n"
    "      TEST_DISCOVERY_TIMEOUT [==[${timeout}]==]\n"
    "      TEST_XML_OUTPUT_DIR [==[]==])\n"
    "    include([==[${tests_file}]==])\n"
    "  else()\n"
    "    message(WARNING \"${target}: listing its tests failed (\${_zarn_result}); \"\n"
    "                    \"${target}.ListTests runs in their place and fails\")\n"
    "    file(REMOVE [==[${tests_file}]==])\n"
    "    add_test(${target}.ListTests [==[${CMAKE_COMMAND}]==]\n"
    "      -D [==[PROGRAM=${exe}]==] -D TIMEOUT=${timeout}\n"
    "      -P [==[${ZARN_DISCOVERY_FAILED_SCRIPT}]==])\n"
    "    set_tests_properties(${target}.ListTests PROPERTIES\n"
    "      WORKING_DIRECTORY [==[${dir}]==] \${_zarn_properties})\n"
    "  endif()\n"
    "endif()\n")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# A Google Benchmark executable, labelled bench and never run by `make test`.
function(zarn_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  add_test(NAME ${target} COMMAND ${target} --benchmark_min_time=0.05)
  set_tests_properties(${target} PROPERTIES LABELS bench)
endfunction()

# Puts build-time metadata (file version, window class name) into an
# executable's ".zarn_meta" section, read back by platform/os.
#   zarn_executable_metadata(<target> VERSION <a.b.c.d> [WINDOW_CLASS <name>])
function(zarn_executable_metadata target)
  cmake_parse_arguments(ARG "" "VERSION;WINDOW_CLASS" "" ${ARGN})
  set(items "file_version=${ARG_VERSION}")
  if(ARG_WINDOW_CLASS)
    string(APPEND items "\\0window_class=${ARG_WINDOW_CLASS}")
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_metadata.cc")
  file(GENERATE OUTPUT "${source}" CONTENT
"// Generated: the executable's build-time metadata.
extern \"C\" __attribute__((section(\".zarn_meta\"), used, aligned(16)))
const char zarn_executable_metadata[256] = \"${items}\";
")
  target_sources(${target} PRIVATE "${source}")
endfunction()

# One fuzz target: a function `int F(const uint8_t*, size_t)` declared in
# HEADER and linked from LIBS. The fuzz build makes the libFuzzer program
# <name>; every other build replays the stored corpus folder (seeds and past
# findings) through the function in the unit test <name>_corpus_test.
#   zarn_fuzz_target(<name> FUNCTION <qualified name> HEADER <include path>
#                    CORPUS <folder> LIBS <lib>...)
function(zarn_fuzz_target name)
  cmake_parse_arguments(ARG "" "FUNCTION;HEADER;CORPUS" "LIBS" ${ARGN})
  if(ZARN_FUZZ)
    zarn_fuzzer(${name} SOURCES ${PROJECT_SOURCE_DIR}/testing/fuzz/fuzz_entry.cc LIBS ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE
      ZARN_FUZZ_FUNCTION=${ARG_FUNCTION} ZARN_FUZZ_HEADER="${ARG_HEADER}")
    set_property(GLOBAL APPEND PROPERTY ZARN_FUZZ_PROGRAMS ${name})
  else()
    zarn_test(${name}_corpus_test LABEL unit
      SOURCES ${PROJECT_SOURCE_DIR}/testing/fuzz/corpus_replay_test.cc LIBS ${ARG_LIBS})
    target_compile_definitions(${name}_corpus_test PRIVATE
      ZARN_FUZZ_FUNCTION=${ARG_FUNCTION} ZARN_FUZZ_HEADER="${ARG_HEADER}"
      ZARN_FUZZ_CORPUS="${ARG_CORPUS}" ZARN_FUZZ_SUITE=${name})
  endif()
endfunction()
