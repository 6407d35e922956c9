/*
 * Fills the simulated SDK's three device tables from JSON texts and holds the list answer expected
 * for the default microphone.
 */
#include "plugins/brenlow/tests/media_methods_fixture.h"

#include "zego/zego_script.h"

namespace brenlow_testing {

namespace script = platform::zego::script;

Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(platform::base::ParseJson(text, &value)) << text;
  return value;
}

void DefaultDevices() {
  script::SetDevices(0, Parse(R"([{"id":"zegosim-mic-0","name":"Simulated Microphone"}])"));
  script::SetDevices(1, Parse(R"([{"id":"zegosim-speaker-0","name":"Simulated Speaker"}])"));
  // Capabilities are height, width and frame rate: 360, 640, 15 is answered as a width of 640 and
  // height of 360.
  script::SetDevices(2, Parse(R"([{"id":"zegosim-camera-0","name":"Simulated Camera",
                                   "capabilities":[[360,640,15],[720,1280,30]]}])"));
}

const char kMicList[] =
    "\n\t[\n\t\t{\n\t\t\t\"szDeviceId\" : \"zegosim-mic-0\",\n\t\t\t\"szDeviceName\" : "
    "\"Simulated Microphone\"\n\t\t}\n\t]";

}  // namespace brenlow_testing
