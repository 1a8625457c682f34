// A fixture that runs the extension's object graph on the manual platform: manual clock and
// queues, capturing log, in-process host as the framework's client.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "VeltCameraExtensionProvider.h"
#include "platform-linux/testing/ManualPlatform.h"

namespace velt::testing {

using platform::testing::LoggedMessage;

inline constexpr uint64_t kFrameInterval = 33'333'333;  // 1/30 s in ns, as the timer rounds it

class ExtensionTest : public ::testing::Test {
 protected:
  // Builds the graph as the entry point does and starts the in-process service.
  void startExtension() {
    providerSource = NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr);
    CMIOExtensionProvider::startServiceWithProvider(providerSource->provider);
  }

  platform::testing::InProcessExtensionHost& host() { return platform.host(); }
  platform::testing::ManualRuntime& runtime() { return platform.runtime(); }

  VeltCameraExtensionDeviceSource& deviceSource() {
    return dynamic_cast<VeltCameraExtensionDeviceSource&>(*host().deviceSource());
  }
  VeltCameraExtensionStreamSource& streamSource() {
    return dynamic_cast<VeltCameraExtensionStreamSource&>(*host().streamSource());
  }

  void advanceFrames(uint64_t frames) { runtime().advanceBy(frames * kFrameInterval); }
  size_t frameCount() { return host().frames().size(); }

  std::vector<LoggedMessage> logged() { return platform.log().messages(); }
  size_t countLogged(os_log_type_t type, const std::string& text) {
    auto messages = logged();
    return size_t(std::count(messages.begin(), messages.end(), LoggedMessage{type, text}));
  }

  platform::testing::ManualPlatform platform;
  std::shared_ptr<VeltCameraExtensionProviderSource> providerSource;
};

}  // namespace velt::testing
