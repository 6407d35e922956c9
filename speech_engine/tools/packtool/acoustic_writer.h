// Builds acoustic-model sections of the four kinds from float weights; the
// fixed kinds are quantised here to one signed byte per weight and a scale
// per row.
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_ACOUSTIC_WRITER_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_ACOUSTIC_WRITER_H_

#include <string>
#include <vector>

namespace packtool {

struct LstmLayerSource {
  int type = 2;  // 1 affine, 2 LSTM
  int cell_dim = 0;
  int input_dim = 0;
  int output_dim = 0;
  std::vector<float> weights;    // affine: out x in; LSTM gifo_x: 4C x in
  std::vector<float> recurrent;  // gifo_m: 4C x out
  std::vector<float> bias;       // affine: out; LSTM: 4C (g, i, f, o)
  std::vector<float> i_c, f_c, o_c;
  std::vector<float> projection;  // r_m: out x C
};

struct DnnLayerSource {
  int rows = 0;                // dimM: outputs + the constant row
  int cols = 0;                // dimN: inputs + the constant 1.0
  std::vector<float> weights;  // rows x cols; last column bias, last row constant
};

struct AcousticSource {
  int kind = 0;      // 0 float DNN, 1 fixed DNN, 2 float LSTM, 3 fixed LSTM
  std::string head;  // "statenum:ctc[:zeropoint]"
  int input_dim = 0;
  int state_count = 0;
  std::vector<LstmLayerSource> lstm_layers;
  std::vector<DnnLayerSource> dnn_layers;
  std::vector<float> mean, stdvar, prior;
};

// The head text takes the first 256 bytes of the section. False with *error
// when the head does not fit or a weight block has the wrong size.
bool BuildAcousticSection(const AcousticSource& source, std::string* out, std::string* error);

// The zero point flag of a head text ("a:b:1" -> 1).
int HeadZeroPoint(const std::string& head);

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_ACOUSTIC_WRITER_H_
