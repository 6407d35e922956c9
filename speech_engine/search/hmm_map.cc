/*
 * Turns a phone with its left and right neighbours into a reference to a model record. Read takes
 * the acoustic model first, because its state count and states per phone size and check what the
 * map holds; the map's first byte then picks the parser. GetHmm answers from the context cache,
 * and on a miss asks GetPdf for the state ids one state at a time. Triphones that get the same ids
 * share one record, found through buckets_. Release undoes all of it, serves both a failed Read
 * and the destructor, and relies on the counts the tables were allocated with.
 */
#include "search/hmm_map.h"

#include <cstring>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/section_reader.h"

namespace mirabel {

// One cached answer, keyed by right phone and flag under its centre entry. An entry is also stored
// when the map gave no state id, so that a hopeless triphone is not looked up again.
struct HmmCacheRight {
  int right;
  int flag;
  ModelRef ref;
  HmmCacheRight* next;
};

// Hangs off cache_[left]. New entries go to the front of both lists, so the latest contexts are
// met first.
struct HmmCacheCentre {
  int centre;
  HmmCacheRight* rights;
  HmmCacheCentre* next;
};

namespace {

constexpr int kHmmChunkRecords = 1024;

bool FailRead(const char* text) {
  LogMessage(text, kLogSerious);
  return false;
}

}  // namespace

HMMMap::~HMMMap() {
  Release();
}

// The first Release lets a second Read start from nothing; the one after a failure drops whatever
// ReadParts had already stored, so its early returns need no cleanup of their own.
bool HMMMap::Read(const char* am_path,
                  const char* map_path,
                  const PhoneList& phones,
                  int model_option) {
  Release();
  if (ReadParts(am_path, map_path, phones, model_option))
    return true;
  Release();
  return false;
}

bool HMMMap::ReadParts(const char* am_path,
                       const char* map_path,
                       const PhoneList& phones,
                       int model_option) {
  {
    // Gives a path that cannot be opened its own log line before the model load is tried.
    SectionReader probe(am_path);
    if (!probe.ok()) {
      LogMessageF(kLogSerious, "HMMMap::Read: can't open the file %s", am_path ? am_path : "");
      return false;
    }
  }
  AcousticHeader header;
  if (!model_.Load(am_path, model_option, &header))
    return false;
  // These fields must be set before the map is read: PrepareStore, the root table size and the
  // state id checks all use them.
  state_count_ = model_.state_count();
  model_type_ = model_.ctc() == 0 ? -1 : 0;
  states_per_phone_ = model_.states_per_phone();
  family_ = model_.family();
  phone_count_ = phones.count;
  sil_ = phones.sil;
  sp_ = phones.sp;
  star_ = phones.star;

  SectionReader in(map_path);
  if (!in.ok()) {
    LogMessageF(kLogSerious, "HMMMap::Read: can't open the file %s", map_path ? map_path : "");
    return false;
  }
  // The first byte is only peeked at. The rewind matters because ReadKaldi reads the preamble
  // again from offset 0.
  uint8_t format = 0;
  if (!PrepareStore() || !in.Read(&format, 1) || !in.Seek(0))
    return FailRead("HMMMap::Read: damaged map section");
  const bool ok = format == kKaldiMapFormat ? ReadKaldi(in) : ReadBinary(in);
  if (!ok)
    return false;
  // Covers only the short-pause and silence ids, which the parsers copy unchecked; the ids inside
  // a tree are checked while it is parsed.
  if (!CheckStateIds())
    return FailRead("HMMMap::Read: state id beyond the acoustic model");
  return true;
}

// Makes one bucket per output state and one cache row per left phone. Nothing here sets the
// entries, and later code reads them as empty lists, so CountedNew has to deliver zeroed memory.
// If one allocation fails, the other is left for Release.
bool HMMMap::PrepareStore() {
  if (state_count_ <= 0 || phone_count_ <= 0)
    return false;
  buckets_ = CountedNew<List>(state_count_);
  cache_ = CountedNew<HmmCacheCentre*>(phone_count_);
  return buckets_ && cache_;
}

// MakeProductHmm appends sp_state_ without testing it again, so a bad value has to be stopped
// here.
bool HMMMap::CheckStateIds() const {
  if (sp_state_ < 0 || sp_state_ >= state_count_)
    return false;
  for (int id : sil_states_) {
    if (id < 0 || id >= state_count_)
      return false;
  }
  return true;
}

bool HMMMap::ReadKaldi(SectionReader& in) {
  uint8_t header[kPackPreambleSize];
  if (!in.Read(header, sizeof header))
    return FailRead("HMMMap::Read: damaged map section");
  // After the format byte come four int16 values in host byte order: the short-pause state, then
  // the three silence states.
  int16_t ids[4];
  std::memcpy(ids, header + 1, sizeof ids);
  sp_state_ = ids[0];
  for (int i = 0; i < 3; ++i)
    sil_states_[i] = ids[1 + i];
  // All that follows the preamble is the kaldi object, taken into memory whole because the tree
  // parser works on a byte range. The buffer is needed only during the parse.
  const long size = in.Remaining();
  CountedBuffer<uint8_t> body;
  if (size <= 0 || !body.Reset(static_cast<size_t>(size)) || !in.Read(body.data(), body.size()))
    return FailRead("kaldi-tree: failed to read token at file position");
  if (!kaldi_.Read(body.data(), body.size(), state_count_))
    return false;
  LogInfo("the kaldi decision tree is successfully loaded. N =", kaldi_.width(),
          ", P =", kaldi_.central());
  return true;
}

// Reads a fixed header after the preamble, then question offsets, question contexts, phone sets
// and roots back to back. The nodes are found by the offsets in the header instead.
bool HMMMap::ReadBinary(SectionReader& in) {
  uint8_t header[kBinaryMapHeaderSize];
  if (!in.Seek(kPackPreambleSize) || !in.Read(header, sizeof header))
    return FailRead("HMMMap::Read: damaged map section");
  int32_t node_start = 0, node_end = 0;
  int16_t ids[4];
  std::memcpy(&question_count_, header, 4);
  std::memcpy(&set_bytes_, header + 4, 4);
  std::memcpy(ids, header + 8, sizeof ids);
  std::memcpy(&node_start, header + 48, 4);
  std::memcpy(&node_end, header + 52, 4);
  sp_state_ = ids[0];
  for (int i = 0; i < 3; ++i)
    sil_states_[i] = ids[1 + i];
  const int q = question_count_, b = set_bytes_;
  const size_t roots = static_cast<size_t>(phone_count_) * states_per_phone_;
  // A question takes five bytes, a four-byte offset and a one-byte context, so 100 questions need
  // 500 bytes. Testing this first keeps a damaged count from driving the allocations.
  if (q < 0 || b < 0 || !in.Fits(q, 5) || !in.Fits(b, 1))
    return FailRead("HMMMap::Read: question area beyond the section");
  // The extra element holds the closing offset set below and keeps the request above zero when
  // there are no questions.
  question_starts_ = CountedNew<int32_t>(q + 1);
  question_contexts_ = CountedNew<uint8_t>(q + 1);
  phone_sets_ = CountedNew<uint8_t>(b + 1);
  if (!question_starts_ || !question_contexts_ || !phone_sets_ ||
      !in.ReadArray(question_starts_, q, 4) || !in.ReadArray(question_contexts_, q, 1) ||
      !in.ReadArray(phone_sets_, b, 1))
    return FailRead("HMMMap::Read: question area beyond the section");
  // Closes the last set, so that set i is the half-open range from start i to start i + 1. With
  // starts 0 and 3 and b = 5, question 0 owns bytes 0 to 2 and question 1 owns bytes 3 and 4.
  question_starts_[q] = b;
  for (int i = 0; i < q; ++i) {
    if (question_starts_[i] < 0 || question_starts_[i] > question_starts_[i + 1])
      return FailRead("HMMMap::Read: question offsets out of order");
    // WalkBinary searches a set by halving, which needs ascending phones; equal neighbours do no
    // harm to that.
    for (int k = question_starts_[i] + 1; k < question_starts_[i + 1]; ++k) {
      if (phone_sets_[k] < phone_sets_[k - 1])
        return FailRead("HMMMap::Read: phone set not sorted");
    }
  }
  if (!in.Fits(roots, 4) || !(roots_ = CountedNew<int32_t>(roots)) ||
      !in.ReadArray(roots_, roots, 4))
    return FailRead("HMMMap::Read: root table beyond the section");
  // Node offsets count from the end of the preamble, so the limit is the section size less the
  // preamble. A node is three int16 values, six bytes: offsets 1000 and 1600 give 100 nodes.
  const long body_end = in.size() - kPackPreambleSize;
  if (node_start < 0 || node_end < node_start || node_end > body_end ||
      (node_end - node_start) % 6 != 0 || node_end == node_start ||
      !in.Seek(kPackPreambleSize + node_start))
    return FailRead("HMMMap::Read: node area beyond the section");
  node_count_ = (node_end - node_start) / 6;
  if (!(nodes_ = CountedNew<int16_t>(static_cast<size_t>(node_count_) * 3)) ||
      !in.ReadArray(nodes_, static_cast<size_t>(node_count_) * 3, 2))
    return FailRead("HMMMap::Read: node area beyond the section");
  for (size_t i = 0; i < roots; ++i) {
    if (roots_[i] < 0 || roots_[i] >= node_count_)
      return FailRead("HMMMap::Read: root index beyond the node table");
  }
  // A question of -1 marks a node that asks nothing. A branch of zero or more is a state id, a
  // negative one a distance from the tree's root. Only the distance can be checked here; its sum
  // with the root is checked during the walk.
  for (int32_t n = 0; n < node_count_; ++n) {
    const int16_t* node = nodes_ + 3 * n;
    if (node[0] < -1 || node[0] >= q)
      return FailRead("HMMMap::Read: question id beyond the question count");
    for (int k = 1; k < 3; ++k) {
      if (node[k] >= state_count_)
        return FailRead("HMMMap::Read: state id beyond the acoustic model");
      if (node[k] < 0 && -static_cast<int32_t>(node[k]) >= node_count_)
        return FailRead("HMMMap::Read: node index beyond the node table");
    }
  }
  return true;
}

// Follows one tree from its root to a state id, or returns -1 when the walk leaves the node table
// or runs too long.
int HMMMap::WalkBinary(int left, int centre, int right, int state) const {
  // Roots are grouped by centre phone: with three states per phone, centre 5 and state 1 use entry
  // 16.
  const int32_t root = roots_[state + centre * states_per_phone_];
  int32_t index = root;
  // A damaged tree may lead round in a circle: every node is visited at most
  // once on a walk that answers.
  for (int32_t step = 0; step < node_count_; ++step) {
    const int16_t* node = nodes_ + 3 * index;
    int value;
    if (node[0] == -1) {
      value = node[1];
    } else {
      const int q = node[0];
      // Context 1 tests the left phone, any other value the right one.
      const int tested = question_contexts_[q] == 1 ? left : right;
      // Both bounds are inclusive, so an empty set starts with hi below lo and falls through to
      // the "no" branch.
      int lo = question_starts_[q], hi = question_starts_[q + 1] - 1;
      bool found = false;
      while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (phone_sets_[mid] == tested) {
          found = true;
          break;
        }
        if (phone_sets_[mid] < tested)
          lo = mid + 1;
        else
          hi = mid - 1;
      }
      value = found ? node[2] : node[1];
    }
    if (value >= 0)
      return value;
    // Subtracting a negative branch moves forward from the root, not from the current node: root
    // 40 and branch -3 lead to node 43.
    index = root - value;
    if (index >= node_count_)
      return -1;
  }
  return -1;
}

// A loaded kaldi tree answers for silence as well. The fixed silence states apply only to the
// binary map, and only to states 0 to 2, since the array has three entries.
int HMMMap::GetPdf(int left, int centre, int right, int state) const {
  if (state < 0 || state >= states_per_phone_)
    return -1;
  if (kaldi_.loaded())
    return kaldi_.Lookup(left, centre, right, state);
  if (!roots_ || centre < 0 || centre >= phone_count_)
    return -1;
  if (centre == sil_ && state < 3)
    return sil_states_[state];
  return WalkBinary(left, centre, right, state);
}

// Only the newest chunk, at the head, has free slots. Records never move once handed out, so
// buckets and cache may keep pointers to them until Release.
struct HMMMap::HmmChunk {
  HmmChunk* next;
  int used;
  ProductHmm records[kHmmChunkRecords];
};

ProductHmm* HMMMap::NewProductHmm() {
  if (!chunks_ || chunks_->used == kHmmChunkRecords) {
    HmmChunk* chunk = CountedNew<HmmChunk>(1);
    if (!chunk)
      return nullptr;
    chunk->next = chunks_;
    chunk->used = 0;
    chunks_ = chunk;
  }
  return &chunks_->records[chunks_->used++];
}

// Collects the state ids, then looks for a record with the same sequence before making one. A
// shared record keeps the phones of the triphone that created it. Null with *no_answer still false
// means that memory ran out.
const ProductHmm* HMMMap::MakeProductHmm(int left,
                                         int centre,
                                         int right,
                                         int flag,
                                         bool* no_answer) {
  *no_answer = false;
  if (states_per_phone_ == 1 || family_ == 2)
    flag = 0;
  uint16_t ids[kMaxHmmStates] = {0, 0, 0, 0};
  int last = states_per_phone_ - 1;
  for (int i = 0; i < states_per_phone_; ++i) {
    const int pdf = GetPdf(left, centre, right, i);
    if (pdf < 0 || pdf >= state_count_) {
      *no_answer = true;
      return nullptr;
    }
    ids[i] = static_cast<uint16_t>(pdf);
  }
  // With three states, last goes from 2 to 3 and the record has four ids.
  if (flag == 1)
    ids[++last] = static_cast<uint16_t>(sp_state_);
  List& bucket = buckets_[ids[0]];
  for (ListCell* c = bucket.head; c; c = c->next) {
    const ProductHmm* h = static_cast<const ProductHmm*>(c->data);
    // The length has to match too: 7, 8, 9 and 7, 8, 9 plus a pause state share a bucket but are
    // different models.
    if (h->last == last && std::memcmp(h->ids, ids, sizeof(uint16_t) * (last + 1)) == 0)
      return h;
  }
  ProductHmm* h = NewProductHmm();
  if (!h)
    return nullptr;
  std::memcpy(h->ids, ids, sizeof ids);
  h->left = static_cast<uint8_t>(left);
  h->centre = static_cast<uint8_t>(centre);
  h->right = static_cast<uint8_t>(right);
  h->last = static_cast<uint8_t>(last);
  if (!ListAppend(&bucket, h)) {
    --chunks_->used;  // the record just handed out
    return nullptr;
  }
  ++product_count_;
  return h;
}

ModelRef HMMMap::GetHmm(int left, int centre, int right, int flag) {
  if (!buckets_ || centre <= 0 || centre >= phone_count_)
    return 0;
  bool no_answer = false;
  // Silence ignores its neighbours, so one record, made on first use with phone 0 on both sides,
  // serves all contexts. Flag 2 gets the packed phones instead and leaves last_silence_ as it was.
  if (centre == sil_) {
    if (!silence_)
      silence_ = MakeProductHmm(0, sil_, 0, 0, &no_answer);
    if (flag == 2)
      return PackTriphone(0, centre, 0);
    last_silence_ = silence_;
    return RefOf(silence_);
  }
  // Phones outside the list have no cache row; they cannot come from a
  // dictionary, whose phone ids are checked against the same list.
  if (left < 0 || left >= phone_count_ || right < 0 || right >= phone_count_)
    return 0;
  HmmCacheCentre** centres = &cache_[left];
  HmmCacheCentre* ce = *centres;
  while (ce && ce->centre != centre)
    ce = ce->next;
  // If a later step fails, the new centre entry stays behind without rights, and the next request
  // finds it and fills it.
  if (!ce) {
    if (!(ce = CountedNew<HmmCacheCentre>(1)))
      return 0;
    ce->centre = centre;
    ce->next = *centres;
    *centres = ce;
  }
  // The state ids do not depend on the flag: a triphone without them is
  // reported once, whichever flags ask for it.
  bool asked_before = false;
  HmmCacheRight* rt = ce->rights;
  // The flag is compared as the caller gave it, so flags 0 and 1 get separate entries even where
  // MakeProductHmm clears the flag and both lead to one record. On a miss the loop has seen the
  // whole list, which makes asked_before complete.
  for (; rt && (rt->right != right || rt->flag != flag); rt = rt->next)
    asked_before |= rt->right == right;
  if (rt)
    return rt->ref;
  ModelRef ref = 0;
  // A star_ of 0 switches this off. A star neighbour gets the packed phones without any state
  // lookup.
  if (star_ != 0 && (left == star_ || right == star_)) {
    ref = PackTriphone(left, centre, right);
  } else {
    const ProductHmm* h = MakeProductHmm(left, centre, right, flag, &no_answer);
    if (!h && !no_answer)
      return 0;  // out of memory: a later request may succeed
    if (no_answer && !asked_before)
      LogMessageF(kLogSerious, "HMMMap::GetHmm: no state id for the triphone %d-%d+%d", left,
                  centre, right);
    ref = RefOf(h);
  }
  // The record itself survives a failure here, and a repeated request finds it again through its
  // bucket.
  if (!(rt = CountedNew<HmmCacheRight>(1)))
    return 0;
  rt->right = right;
  rt->flag = flag;
  rt->ref = ref;
  rt->next = ce->rights;
  ce->rights = rt;
  return ref;
}

// Walks phone_count_ rows, so the count must still be the one cache_ was allocated with.
void HMMMap::FreeCache() {
  if (!cache_)
    return;
  for (int l = 0; l < phone_count_; ++l) {
    HmmCacheCentre* ce = cache_[l];
    while (ce) {
      HmmCacheRight* rt = ce->rights;
      while (rt) {
        HmmCacheRight* next = rt->next;
        CountedFree(rt);
        rt = next;
      }
      HmmCacheCentre* next = ce->next;
      CountedFree(ce);
      ce = next;
    }
  }
  CountedFree(cache_);
  cache_ = nullptr;
}

// Can be called repeatedly, since pointers and counts are reset. The bucket cells only point at
// records; the records belong to the chunks freed after them.
void HMMMap::Release() {
  FreeCache();
  if (buckets_) {
    for (int i = 0; i < state_count_; ++i)
      ListClear(&buckets_[i], 0);
    CountedFree(buckets_);
    buckets_ = nullptr;
  }
  while (chunks_) {
    HmmChunk* next = chunks_->next;
    CountedFree(chunks_);
    chunks_ = next;
  }
  product_count_ = 0;
  silence_ = last_silence_ = nullptr;
  for (void* p :
       {static_cast<void*>(question_starts_), static_cast<void*>(question_contexts_),
        static_cast<void*>(phone_sets_), static_cast<void*>(roots_), static_cast<void*>(nodes_)})
    CountedFree(p);
  question_starts_ = nullptr;
  question_contexts_ = nullptr;
  phone_sets_ = nullptr;
  roots_ = nullptr;
  nodes_ = nullptr;
  question_count_ = set_bytes_ = node_count_ = 0;
  kaldi_.Release();
  model_.Release();
  // Cleared last, because the loops over the cache rows and buckets above depend on these counts.
  state_count_ = phone_count_ = 0;
}

}  // namespace mirabel
