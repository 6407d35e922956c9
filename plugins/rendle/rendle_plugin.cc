// libRendle.so: the scaffold's extension object over the audio test engine.
#include <memory>

#include "plugins/rendle/speech_eval_engine.h"
#include "plugins/scaffold/extension_impl.h"

// The extension object the host drives: the scaffold's one instance.
using CRendlettExtension = ExtensionImpl;

std::unique_ptr<ems::ExtensionEngine> CreateExtensionEngine() {
  return std::make_unique<rendle::CSpeechEvalEngine>();
}
