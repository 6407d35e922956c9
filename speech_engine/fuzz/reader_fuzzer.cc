// libFuzzer target for one model reader, chosen when it is built (see the
// MIRABEL_FUZZERS option). Each input is written to a file and read as a
// plain-path section; a loaded model is also used, so that later reads of
// what the loader accepted are covered too.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acoustic/acoustic_model.h"
#include "acoustic/acoustic_scorer.h"
#include "base/compact_json.h"
#include "base/resource_section.h"
#include "lexicon/pron_list.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/kaldi_tree.h"
#include "search/lm.h"
#include "search/net.h"

namespace {

#if !defined(MIRABEL_FUZZ_JSON) && !defined(MIRABEL_FUZZ_KALDI) && !defined(MIRABEL_FUZZ_GRAMMAR)
std::string InputPath() {
  static const std::string path = [] {
    char tmpl[] = "/tmp/mirabel_fuzz_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0)
      close(fd);
    return std::string(tmpl);
  }();
  return path;
}

void Write(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(InputPath().c_str(), "wb");
  if (!f)
    std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The loaders print their progress; keep the fuzzer's output readable.
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mirabel;  // NOLINT
#if defined(MIRABEL_FUZZ_JSON)
  const std::string text(reinterpret_cast<const char*>(data), size);
  JsonValue value;
  JsonParseValue(&value, text.c_str());
  JsonClearValue(&value);
#elif defined(MIRABEL_FUZZ_KALDI)
  // The object after the 256-byte header of a kaldi map section.
  KaldiTree tree;
  if (tree.Read(data, size, 4000)) {
    for (int c = 0; c < 50; ++c)
      tree.Lookup(c % 7, c, (c * 3) % 11, c % 3);
  }
#elif defined(MIRABEL_FUZZ_GRAMMAR)
  // Grammar texts without models: the parser alone (phrases yield no paths).
  const std::string text(reinterpret_cast<const char*>(data), size);
  NET net;
  net.ParseGrammar(-1, text.c_str());
  net.ParseGrammar(static_cast<int>(size % 5), text.c_str());
  net.Free();
#else
  Write(data, size);
  const std::string path = InputPath();
#if defined(MIRABEL_FUZZ_PRONDICT)
  PRONDICT dict;
  if (dict.Read(path.c_str())) {
    List prons;
    dict.GetPhrasePron("am 你好 mei 12", &prons);
    ClearPronList(&prons);
  }
#elif defined(MIRABEL_FUZZ_USER)
  USER user;
  user.Read(path.c_str());
  PhoneList phones;
  List prons;
  user.GetPron("mama", phones, &prons);
  ClearPronList(&prons);
#elif defined(MIRABEL_FUZZ_FSN2)
  LM lm;
  if (lm.Read(path.c_str())) {
    int state = 0, order = 0, flag = 0;
    for (int w = 0; w < lm.unigram_count(); ++w)
      lm.Score(w, &state, &order, &flag);
  }
#elif defined(MIRABEL_FUZZ_ACOUSTIC)
  AcousticModel model;
  if (model.Load(path.c_str(), 0, nullptr)) {
    AcousticScorer scorer(model);
    const int frames = 32 + model.mean_size() / model.input_dim() + 8;
    std::vector<float> features(static_cast<size_t>(frames) * model.input_dim(), 1.0f);
    std::vector<float> rows(32 * static_cast<size_t>(model.state_count()));
    scorer.ScoreBatch(features.data(), model.input_dim(), rows.data());
  }
#elif defined(MIRABEL_FUZZ_PACK)
  std::string date;
  ReadResourceDate((path + ":f_5_assess").c_str(), &date);
  FILE* f = nullptr;
  long offset = 0, length = 0;
  if (ReadResourceSection((path + ":f_5_assess").c_str(), &f, &offset, &length)) {
    PhoneList phones;
    std::fseek(f, offset, SEEK_SET);
    ReadResourceText(f, 254, &phones, offset + length);
    FreePhoneList(&phones);
    std::fclose(f);
  }
#else
#error "choose a reader"
#endif
#endif
  return 0;
}
