// For a test of what a process does once (the first start of a process-wide
// service, the first id a counter hands out): runs the statement in a new
// process of this test program, which starts the program again limited to the
// calling test (as a threadsafe death test does), so that the test holds
// whatever ran before it in this process. The statement's failures are
// reported from the new process; the test fails unless it ends with exit code
// 0 after the statement, through a normal exit (static destructors and exit
// handlers run, so a fault at exit fails the test too).
#ifndef TESTING_SUPPORT_FRESH_PROCESS_H_
#define TESTING_SUPPORT_FRESH_PROCESS_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#define ZARN_EXPECT_IN_A_FRESH_PROCESS(...)                           \
  do {                                                                \
    auto zarn_fresh_process_body = [&]() { __VA_ARGS__; };            \
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";           \
    EXPECT_EXIT(                                                      \
        {                                                             \
          zarn_fresh_process_body();                                  \
          ::zarn_testing::ExitWithTheTestsResult();                   \
        },                                                            \
        ::testing::ExitedWithCode(0), "");                            \
  } while (0)

namespace zarn_testing {

// In the new process: writes the test's failures where the test that started
// it shows them (standard error), and exits with 1 when there was one, else 0.
[[noreturn]] inline void ExitWithTheTestsResult() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const ::testing::TestResult* result = test ? test->result() : nullptr;
  bool failed = false;
  for (int i = 0; result && i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (!part.failed())
      continue;
    failed = true;
    std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                 part.line_number(), part.message());
  }
  std::fflush(nullptr);
  std::exit(failed ? 1 : 0);
}

}  // namespace zarn_testing

#endif  // TESTING_SUPPORT_FRESH_PROCESS_H_
