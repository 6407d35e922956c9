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
  kMirabelBadAssessType = -1000,
  /* Every decode export writes at most this many bytes into its result
   * buffer, the terminating NUL included. */
  kMirabelResultSize = 10000,
  /* The answer of AssessDecode to a decode that AssessCancel stopped. */
  kMirabelCancelled = -200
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

/* Decoders (ids 0 and 1) over the recognition models: bound to a VAD
 * channel (-1: none) with the search sizes a and b (truncated); reset for a
 * new utterance; tree selection (0-199), dropping the previous one unless
 * add is set. 0, kMirabelBadId for a bad id, -1 before the models are loaded
 * (or before InitialDecoder). */
int InitialDecoder(int decoder, int vadChannel, int a, double b);
int ResetDecoder(int decoder);
int SetCurrNetTreeID(int decoder, int treeId, int add);

/* Recognition on decoder 0 and VAD channel 0 from one model pack. */
int RecogInitial(char* pack);
int RecogReset(void);
/* Writes at most kMirabelResultSize bytes into result. Status: 1 ended by a
 * length limit, 2 ended by silence, 3 last call; -2 already finished, -3 no
 * final result yet, -4 no speech (result untouched), -5 frame limit; -1
 * before RecogInitial or without a result buffer. */
int RecogDecode(short* samples, int count, bool last, char* result);
/* 0: longest speech (s); 1: end silence (s); 2: adult model flag. 0, or -1
 * for an unknown id. */
int RecogSetParam(int paramId, char* value);
/* Frees the recognition part (models, network, VAD channels, decoders). */
int RecogFree(void);

/* Pronunciation assessment, type 0 (Chinese) or 1 (English), and keyword
 * spotting. AssessSetParam: kMirabelBadAssessType for a bad type,
 * kMirabelBadId for a decoder outside 0..1023, else 0 or -1 for an unknown
 * id (above 21) or an empty value. KWSSetParam: 0, or -1 for an id above 4 or
 * an empty value. AssessInitial and KWSInitial load an instance (0, or -1);
 * AssessBuild and KWSBuild build a decoder's grammar: -1 before loading,
 * kMirabelBadId for a decoder outside the loaded ones, else 0 or negative.
 * AssessDecode and KWSDecode feed samples to a built decoder and write its
 * result text: after the same checks, -1 for a decoder whose grammar is not
 * built, a null result, a negative count or missing samples, else the
 * decoder's status. AssessFree and KWSFree answer 0. */
int AssessSetParam(int decoder, int paramId, char* value, int type);
int AssessInitial(const char* prondict,
                  const char* userLexicon,
                  const char* acousticModel,
                  const char* hmmMap,
                  int type);
int AssessBuild(int decoder, char* text, int type);
int AssessDecode(int decoder, short* samples, int count, bool last, char* result, int type);
int AssessFree(void);
/* Stops every AssessDecode of the instance of that type between two slices
 * of half a second, now and until the instance is loaded again or freed;
 * they answer kMirabelCancelled. The one export that may run while another
 * runs, so that Free need not wait for whole readings. 0, or
 * kMirabelBadAssessType. */
int AssessCancel(int type);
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
