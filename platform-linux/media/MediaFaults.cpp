// The media services' failure switches for tests.
#include "platform-linux/media/MediaFaults.h"

namespace velt::platform {

MediaFaults& mediaFaults() {
  static MediaFaults faults;
  return faults;
}

}  // namespace velt::platform
