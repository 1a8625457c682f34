// The extension's entry point: build the object graph, start serving, run until told to end.
#include "VeltCameraExtensionProvider.h"

std::shared_ptr<VeltCameraExtensionProviderSource> providerSource;

int main() {
  providerSource = NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr);
  CMIOExtensionProvider::startServiceWithProvider(providerSource->provider);
  CFRunLoopRun();
  // Released here rather than among the static destructors, whose order nothing controls.
  providerSource.reset();
  return 0;
}
