// The extension's entry point: build the object graph, start serving, run until told to end.
#include "VeltCameraExtensionProvider.h"

std::shared_ptr<VeltCameraExtensionProviderSource> providerSource;

int main() {
  providerSource = NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr);
  CMIOExtensionProvider::startServiceWithProvider(providerSource->provider);
  CFRunLoopRun();  // returns once every thread of the platform is joined
  // Freed on the only thread left, before the process-wide services go with the statics.
  providerSource.reset();
  return 0;
}
