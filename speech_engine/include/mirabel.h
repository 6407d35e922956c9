/* libMirabel.so: the speech engine's C exports. Every export returns int;
 * decoders and VAD channels are addressed by small ids. */
#ifndef SPEECH_ENGINE_INCLUDE_MIRABEL_H_
#define SPEECH_ENGINE_INCLUDE_MIRABEL_H_

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

enum {
  /* The answer to a decoder, VAD channel or tree id outside its table. */
  kMirabelBadId = -100
};

int SetLogLevel(int level);

/* Recognition models: 0 loaded; -1 failed or already loaded. */
int Initial(const char* prondict,
            const char* userLexicon,
            const char* acousticModel,
            const char* hmmMap);
/* Frees everything; may be called at any time. */
int Free(void);
/* Builds a grammar section into the recognition network: 0, or -1 (which
 * also frees the recognition part). */
int BuildNet(int treeId, const char* grammarPath);
/* Reads an FSN2 model under slotName and attaches it as a slot when attach
 * is set: 0, or -1 when it cannot be read. */
int ReadLM(const char* lmPath, const char* slotName, bool attach);

int InitialVAD(int channel, float maxSpeech, float maxSpan, float endSilence);
int SetVADParam(int channel, int paramId, float value);
int ResetVAD(int channel);
int VADDetect(int channel, short* samples, int count, bool last);
int GetVadSt(int channel);
int GetVadEd(int channel);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_ENGINE_INCLUDE_MIRABEL_H_ */
