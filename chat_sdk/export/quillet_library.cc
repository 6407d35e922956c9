// libQuillet.so: Quillet's internal library linked whole, exporting only the
// factory and the client class (see the version script in CMakeLists.txt).
#include "jw_chat/PMChatClient.h"
