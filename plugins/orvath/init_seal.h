// The recorded "Init" call holds the login's password and ak. Before it goes
// to the recovery store it is sealed with AES-256-GCM under a random key kept
// in the user's runtime folder (mode 0600), which lasts as long as the login
// session, and so as long as a recovery can matter.
#ifndef PLUGINS_ORVATH_INIT_SEAL_H_
#define PLUGINS_ORVATH_INIT_SEAL_H_

#include <string>

// The key file's path; empty when the runtime folder is unusable.
std::string InitSealKeyPath();
// "gcm1." + base64(nonce || ciphertext || tag); false when no key can be made.
bool SealInitData(const std::string& plain, std::string* stored);
// false when the key is gone or the text was damaged.
bool OpenInitData(const std::string& stored, std::string* plain);

#endif  // PLUGINS_ORVATH_INIT_SEAL_H_
