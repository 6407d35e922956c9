/*
 * Computes a fixed-point log2 by normalising the value and interpolating linearly in a table built
 * once, on first use.
 */
#include "vad/basic_op.h"

#include <cmath>

namespace mirabel {
namespace fixed {
namespace {

struct Log2TableHolder {
  Word16 values[33];
  Log2TableHolder() {
    for (int i = 0; i < 33; ++i) {
      const long v = std::lround(std::log2(1.0 + i / 32.0) * 32768.0);
      // log2(2) would be 32768, one more than Word16 holds, so the last entry is clipped.
      values[i] = static_cast<Word16>(v > 32767 ? 32767 : v);
    }
  }
};

}  // namespace

const Word16* Log2Table() {
  static const Log2TableHolder table;
  return table.values;
}

void Log2(Word32 x, Word16* exponent, Word16* fraction) {
  if (x <= 0) {
    *exponent = 0;
    *fraction = 0;
    return;
  }
  const Word16* table = Log2Table();
  const Word16 exp = norm_l(x);
  x = L_shl(x, exp);
  *exponent = sub(30, exp);
  x = L_shr(x, 9);
  // For x = 3, exp is 29, so the exponent is 1, i is 48 - 32 = 16, a is 0 and the fraction is
  // 19168.
  Word16 i = extract_h(x);  // bits 25..31
  x = L_shr(x, 1);
  Word16 a = extract_l(x);  // bits 10..24 of the fraction
  a = static_cast<Word16>(a & 0x7fff);
  i = sub(i, 32);
  Word32 y = L_deposit_h(table[i]);
  const Word16 step = sub(table[i], table[i + 1]);
  // The table rises, so step is negative and subtracting its product moves y up towards the next
  // entry.
  y = L_msu(y, step, a);
  *fraction = extract_h(y);
}

}  // namespace fixed
}  // namespace mirabel
