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
  kMirabelBadId = -100,
  /* The answer of the assessment exports to a type other than 0 and 1. */
  kMirabelBadAssessType = -1000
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

/* Frees the recognition part (models, network, VAD channels). */
int RecogFree(void);

/* Pronunciation assessment, type 0 (Chinese) or 1 (English), and keyword
 * spotting: not built yet; they answer -1 (assessment: kMirabelBadAssessType
 * for a bad type), and AssessFree and KWSFree answer 0. */
int AssessSetParam(int decoder, int paramId, char* value, int type);
int AssessInitial(const char* prondict,
                  const char* userLexicon,
                  const char* acousticModel,
                  const char* hmmMap,
                  int type);
int AssessBuild(int decoder, char* text, int type);
int AssessDecode(int decoder, short* samples, int count, bool last, char* result, int type);
int AssessFree(void);
int KWSSetParam(int paramId, char* value);
int KWSInitial(const char* prondict,
               const char* userLexicon,
               const char* acousticModel,
               const char* hmmMap);
int KWSBuild(int decoder, char* optionsText);
int KWSDecode(int decoder, short* samples, int count, bool last, char* result);
int KWSFree(void);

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
