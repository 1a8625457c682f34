// The extension's entry point: build the object graph, start serving, run until told to end.
#include "VeltCameraExtensionProvider.h"

std::shared_ptr<VeltCameraExtensionProviderSource> providerSource;

int main() {
  providerSource = NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr);
  CMIOExtensionProvider::startServiceWithProvider(providerSource->provider);
  CFRunLoopRun();
  // Gone before the process-wide services it observes (the notification center) end at exit.
  providerSource.reset();
  return 0;
}
