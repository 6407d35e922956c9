/*
 * Finds a face as the largest connected patch of skin-coloured samples in an RGBA picture.
 * LoadTrackerModel reads the colour bounds and sampling settings from a text file; TrackFace tests
 * one pixel per grid cell with IsSkin, groups the hits and scales the winning box back to pixels.
 * TrackFace divides by sample_step without checking it, relying on the loader's refusal of values
 * below 1.
 */
#include "platform/face_sdk/face_tracker.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace platform {
namespace face_sdk {

int LoadTrackerModel(const std::string& path, TrackerModel* model) {
  std::ifstream file(path);
  if (!file)
    return ST_E_FILE_NOT_FOUND;
  std::map<std::string, int> values;
  std::string line;
  while (std::getline(file, line)) {
    const size_t comment = line.find('#');
    if (comment != std::string::npos)
      line.resize(comment);
    std::istringstream fields(line);
    std::string key;
    if (!(fields >> key))
      continue;
    int value = 0;
    std::string rest;
    // A line must hold exactly a key and an integer: "cb_min 77 # low" passes because the comment
    // is already cut, "cb_min 77 x" fails the whole file. A repeated key keeps its last value, and
    // unknown keys are ignored.
    if (!(fields >> value) || (fields >> rest))
      return ST_E_INVALID_FILE_FORMAT;
    values[key] = value;
  }
  const std::pair<const char*, int*> kKeys[] = {
      {"cb_min", &model->cb_min},           {"cb_max", &model->cb_max},
      {"cr_min", &model->cr_min},           {"cr_max", &model->cr_max},
      {"sample_step", &model->sample_step}, {"min_region_samples", &model->min_region_samples}};
  // Values are written into |model| as they are found, so after an error it may be partly changed
  // and should not be used.
  for (const auto& key : kKeys) {
    auto it = values.find(key.first);
    if (it == values.end())
      return ST_E_INVALID_FILE_FORMAT;
    *key.second = it->second;
  }
  if (model->sample_step < 1 || model->min_region_samples < 1 || model->cb_min > model->cb_max ||
      model->cr_min > model->cr_max)
    return ST_E_INVALID_FILE_FORMAT;
  return 0;
}

bool IsSkin(const TrackerModel& model, const unsigned char* p) {
  // BT.601 full-range chroma.
  const int r = p[0], g = p[1], b = p[2];
  // Each row of weights sums to zero, so any grey gives 128 in both. For r 200, g 150, b 120, cb
  // is 128 - 23 = 105 and cr is 128 + 27 = 155.
  const int cb = 128 + (-43 * r - 85 * g + 128 * b) / 256;
  const int cr = 128 + (128 * r - 107 * g - 21 * b) / 256;
  return cb >= model.cb_min && cb <= model.cb_max && cr >= model.cr_min && cr <= model.cr_max;
}

void TrackFace(const TrackerModel& model, const unsigned char* rgba, int width, int height,
               int stride, st_mobile_human_action_t* result) {
  *result = st_mobile_human_action_t{};
  const int step = model.sample_step;
  // Leftover pixels are not sampled: a width of 10 with step 4 gives 2 columns, at x 0 and 4.
  const int columns = width / step;
  const int rows = height / step;
  if (columns <= 0 || rows <= 0)
    return;
  std::vector<unsigned char> skin(static_cast<size_t>(columns) * rows);
  for (int y = 0; y < rows; ++y) {
    const unsigned char* row = rgba + static_cast<size_t>(y) * step * stride;
    for (int x = 0; x < columns; ++x)
      skin[static_cast<size_t>(y) * columns + x] = IsSkin(model, row + x * step * 4) ? 1 : 0;
  }
  // Connected regions (4-neighbours) by an explicit stack; the largest wins.
  std::vector<int> label(skin.size(), 0);
  std::vector<int> stack;
  int best_count = 0, best_left = 0, best_top = 0, best_right = 0, best_bottom = 0;
  int next_label = 0;
  for (size_t start = 0; start < skin.size(); ++start) {
    if (!skin[start] || label[start])
      continue;
    ++next_label;
    int count = 0;
    int left = columns, top = rows, right = -1, bottom = -1;
    stack.assign(1, static_cast<int>(start));
    label[start] = next_label;
    while (!stack.empty()) {
      const int index = stack.back();
      stack.pop_back();
      const int x = index % columns, y = index / columns;
      ++count;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
      const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : neighbours) {
        // Without the column test, x - 1 in column 0 would turn into the last sample of the row
        // above.
        if (n[0] < 0 || n[1] < 0 || n[0] >= columns || n[1] >= rows)
          continue;
        const int other = n[1] * columns + n[0];
        if (skin[other] && !label[other]) {
          // Labelled when pushed rather than when popped, so no sample enters the stack twice.
          label[other] = next_label;
          stack.push_back(other);
        }
      }
    }
    // On a tie the region met first in row order is kept.
    if (count > best_count) {
      best_count = count;
      best_left = left, best_top = top, best_right = right, best_bottom = bottom;
    }
  }
  if (best_count < model.min_region_samples)
    return;
  result->face_count = 1;
  result->left = best_left * step;
  result->top = best_top * step;
  // The edge is the last pixel of the cell, inclusive: cell 4 with step 4 ends at 19.
  result->right = std::min(width - 1, best_right * step + step - 1);
  result->bottom = std::min(height - 1, best_bottom * step + step - 1);
  // How much of its box the region fills: an ellipse fills about 0.79.
  const int box_samples = (best_right - best_left + 1) * (best_bottom - best_top + 1);
  // For example, 9 skin samples in a 3 x 4 box score 0.75.
  result->score = static_cast<float>(best_count) / static_cast<float>(box_samples);
}

}  // namespace face_sdk
}  // namespace platform
