/*
 * Checks n-gram scoring with back-off, the refusal of damaged models, and the engine log. Small
 * models are built in memory, written to a pack or a plain file and read back through LM::Read,
 * after which a word sequence is scored step by step. Failure cases damage chosen bytes of a good
 * section and look for the logged text, so they need log level 1, and the tests that raise the
 * level in this process set it back to 0. Level gating is checked in child processes, where
 * changes to the level do not reach other tests.
 */
#include "search/lm.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "test_util.h"
#include "tools/packtool/fsn2_writer.h"
#include "tools/packtool/pack_writer.h"

namespace mirabel {
namespace {

using mirabel_test::TempDir;

// Words 0, 1, 2; 3 is the sentence start and 4 the end. Factor 10 lowers every
// back-off weight by 3 at load.
packtool::Fsn2Model Model(int order) {
  packtool::Fsn2Model m;
  m.order = order;
  m.factor = 10.0f;
  m.vocabulary = 5;
  m.dictionary = {"ab", "cd", "ef", "<s>", "</s>"};
  // Each entry holds the words, the score and the back-off weight. After the load the weights of
  // unigrams 0 to 4 are -1, -2, -3, 2 and -3.
  m.ngrams = {{{0}, 10, 2},     {{1}, 20, 1},     {{2}, 30, 0},     {{3}, 0, 5},     {{4}, 40, 0},
              {{3, 0}, 100, 4}, {{0, 1}, 200, 6}, {{0, 2}, 300, 0}, {{1, 2}, 400, 0}};
  if (order == 3)
    m.ngrams.insert(m.ngrams.end(), {{{3, 0, 1}, 1000, 0}, {{0, 1, 2}, 2000, 0}});
  return m;
}

// Returns the name LM::Read takes, the pack path with the section tag after a colon. It checks
// with EXPECT because ASSERT can only be used in a function returning void.
std::string WritePack(const TempDir& dir, const packtool::Fsn2Model& m) {
  std::string section, error;
  EXPECT_TRUE(packtool::BuildFsn2Section(m, &section, &error)) << error;
  packtool::PackWriter w;
  w.AddSection("f_a_test", section);
  const std::string path = dir.File("lm.pack");
  w.WriteFile(path);
  return path + ":f_a_test";
}

struct Step {
  int word;
  int score;
  int state_order;
};

// State and order carry the history from one call to the next, starting from zeros for no history.
// The steps therefore depend on their sequence, and one wrong state can also spoil the scores
// after it.
void ExpectSteps(const LM& lm, const std::vector<Step>& steps) {
  int state = 0, order = 0, flag = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.word);
    EXPECT_EQ(lm.Score(s.word, &state, &order, &flag), s.score);
    EXPECT_EQ(order, s.state_order);
    EXPECT_EQ(flag, 1);
  }
}

TEST(LM, BigramScoresAndBackoff) {
  TempDir dir;
  LM lm;
  ASSERT_TRUE(lm.Read(WritePack(dir, Model(2)).c_str()));
  EXPECT_EQ(lm.order(), 2);
  EXPECT_EQ(lm.dict_count(), 5);
  EXPECT_STREQ(lm.dict_word(1), "cd");
  EXPECT_FLOAT_EQ(lm.unigrams()[1].backoff, 1.0f - 3.0f);
  // start -> 0, 0 -> 1 and 1 -> 2 hit; 2 -> 0 backs off: (0 - 3) + 10.
  ExpectSteps(lm, {{3, 0, 1}, {0, 100, 1}, {1, 200, 1}, {2, 400, 1}, {0, 7, 1}});
  EXPECT_FLOAT_EQ(lm.ToSearchScore(100), -250.0f);
}

TEST(LM, TrigramKeepsTwoWordHistoryAfterTopHit) {
  TempDir dir;
  LM lm;
  ASSERT_TRUE(lm.Read(WritePack(dir, Model(3)).c_str()));
  // The entry at index 0 is (0 1) although the model lists (3 0) first, so the section holds
  // bigrams sorted by word.
  EXPECT_EQ(lm.mid_table(2)[0].backoff, 3);  // (0 1): 6 - 3
  // start 0 1: top hit keeps (0 1); then (0 1 2) hits; then 0 backs off twice:
  // (1 2) weight 0 - 3, unigram 2 weight 0 - 3, unigram 0 score 10.
  ExpectSteps(lm, {{3, 0, 1}, {0, 100, 2}, {1, 1000, 2}, {2, 2000, 2}, {0, 4, 1}});
}

TEST(LM, FailureTextsAndCleanRelease) {
  TempDir dir;
  // The cases look for the logged text, so logging has to be on.
  SetEngineLogLevel(1);
  const std::string plain = dir.File("plain.fsn");
  struct Case {
    std::string bytes;
    const char* text;
  };
  std::string section, error;
  ASSERT_TRUE(packtool::BuildFsn2Section(Model(3), &section, &error));
  std::string no_dict = section.substr(0, section.find("\n#"));
  std::string bad_range = section;
  // Unigram records start at byte 20, and unigram 0 is the first. The trigram model has only 4
  // bigrams, so an end index of 100 points far outside their table.
  bad_range[20 + 8] = 100;  // end index of unigram 0's children
  std::string huge_score = section;
  const float huge = 1e30f;
  // The score is the first field of the record. 1e30 is a valid float but far beyond what an
  // integer score can hold.
  std::memcpy(&huge_score[20], &huge, 4);  // unigram 0's score
  // Factors whose conversions of scores and back-offs to integers would overflow.
  auto with_factor = [](float factor) {
    packtool::Fsn2Model m = Model(3);
    m.factor = factor;
    std::string bytes, ignored;
    EXPECT_TRUE(packtool::BuildFsn2Section(m, &bytes, &ignored));
    return bytes;
  };
  // Each case breaks one thing in an otherwise good section. Cutting at 40 bytes leaves 20 after
  // the header, too few for five unigram records.
  const Case kCases[] = {
      {with_factor(1e30f), "LM::Read: damaged FSN2 section"},
      {with_factor(-1e30f), "LM::Read: damaged FSN2 section"},
      {with_factor(1e-9f), "LM::Read: damaged FSN2 section"},
      {with_factor(0.0f), "LM::Read: damaged FSN2 section"},
      {"NOPE" + section.substr(4), "LM::Read: not FSN2 format, must be FSN2"},
      {no_dict, "LM::Read: can't find tag '#' for dict"},
      {section.substr(0, 40), "LM::Read: damaged FSN2 section"},
      {bad_range, "LM::Read: damaged FSN2 section"},
      {huge_score, "LM::Read: damaged FSN2 section"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    mirabel_test::WriteAll(plain, c.bytes);
    // Counting restarts before the model is constructed, so the comparison below covers everything
    // it allocates.
    ResetAllocStats();
    LM lm;
    mirabel_test::StdoutCapture capture;
    EXPECT_FALSE(lm.Read(plain.c_str()));
    EXPECT_NE(capture.Finish().find(c.text), std::string::npos);
    EXPECT_EQ(lm.unigram_count(), 0);
    // Checked while lm is still alive: a failed read must itself release what it allocated,
    // without waiting for the destructor.
    EXPECT_EQ(GetAllocStats().alloc_count, GetAllocStats().free_count);
  }
  LM lm;
  mirabel_test::StdoutCapture capture;
  EXPECT_FALSE(lm.Read(dir.File("missing").c_str()));
  // The same object loads a good model right after a failed read, so a failure must leave it
  // usable.
  EXPECT_TRUE(lm.Read(WritePack(dir, Model(2)).c_str()));
  const std::string out = capture.Finish();
  EXPECT_NE(out.find("VOVU: LM::Read: can't open " + dir.File("missing")), std::string::npos);
  EXPECT_NE(out.find("VOVU: lm format=FSN2, Ngram=2, fLMFactor=10.000000, dictNum=5"),
            std::string::npos);
  SetEngineLogLevel(0);
}

// Decoders on several threads log at once: every line comes out whole, with
// its own numbers.
TEST(EngineLog, LinesFromSeveralThreadsStayWhole) {
  SetEngineLogLevel(1);
  mirabel_test::StdoutCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        LogInfo("decoder", t, "frame", i, t * 1000 + i);
    });
  }
  // All threads must be done before the capture is finished, or late lines would be lost.
  for (auto& th : threads)
    th.join();
  const std::string out = capture.Finish();
  // The level is restored before the loop, since a failing ASSERT there returns from the test at
  // once.
  SetEngineLogLevel(0);
  size_t lines = 0;
  for (size_t pos = 0; pos < out.size();) {
    const size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    int t = -1, i = -1, sum = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + pos, "VOVU: decoder %d frame %d %d", &t, &i, &sum), 3)
        << out.substr(pos, end - pos);
    // The sum ties both numbers to one call: thread 3 at frame 199 must show 3199. A line mixed
    // from two calls would break this.
    EXPECT_EQ(sum, t * 1000 + i);
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, 800u);
}

// Runs body in a child process and returns what it printed.
template <typename Body>
std::string OutputOfFreshProcess(Body body) {
  int fds[2];
  if (pipe(fds) != 0)
    return "pipe failed";
  // Text still buffered at the fork would be copied into the child and printed a second time, into
  // the pipe.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    body();
    // _exit does not flush stdio buffers, so without this the output of body could be lost.
    std::fflush(stdout);
    _exit(0);
  }
  // The parent has to close its own write end, or read would never report the end of the data.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  // Reading to the end comes before waitpid: a child blocked on a full pipe would never exit.
  while ((n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(EngineLog, GatingByLevel) {
  // The child inherits the log level of this process, which is 0 here, and at that level these
  // three kinds print nothing.
  EXPECT_EQ(OutputOfFreshProcess([] {
              LogInfo("info", 3);
              LogMessage("warn", kLogWarning);
              LogMessage("repair", kLogRepair);
            }),
            "");
  // The two gravest levels are printed even at level 0, but an empty message prints nothing.
  EXPECT_EQ(OutputOfFreshProcess([] {
              LogMessage("warn", kLogWarning);
              LogMessage("bad", kLogSerious);
              LogMessage("", kLogSerious);
              // The last level never ends the process; it reports failure.
              if (!LogMessage("worst", kLogHorrible))
                std::printf("returned\n");
            }),
            "VOVU: SERIOUS  bad\nVOVU: HORRIBLE  worst\nreturned\n");
  // At level 1 warnings and info lines appear too, and a level outside the known ones, here 7, is
  // labelled OK. LogInfo puts a space between its arguments, so a text that ends in a space is
  // followed by two.
  EXPECT_EQ(OutputOfFreshProcess([] {
              SetEngineLogLevel(1);
              LogMessage("warn", kLogWarning);
              LogMessage("odd", 7);
              LogInfo("The Alloc count: ", 3, 0);
            }),
            "VOVU: WARNING  warn\nVOVU: OK  odd\nVOVU: The Alloc count:  3 0\n");
}

}  // namespace
}  // namespace mirabel
