// The extension's entry point: build the object graph, start serving, run until told to end.
#include <cstdio>
#include <cstring>

#include "VeltCameraExtensionProvider.h"

std::shared_ptr<VeltCameraExtensionProviderSource> providerSource;

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("velt-camera-extension " VELT_VERSION);
    return 0;
  }
  providerSource = NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr);
  CMIOExtensionProvider::startServiceWithProvider(providerSource->provider);
  CFRunLoopRun();  // returns once every thread of the platform is joined
  // Freed on the only thread left, before the process-wide services go with the statics.
  providerSource.reset();
  return 0;
}
