// Memory a pixel-buffer pool hands out in place of its own: a published node's buffers.
#pragma once

#include <memory>
#include <optional>

#include "platform/CoreVideo.h"

namespace velt::platform {

// Thread-safe: lends on whichever thread allocates from the pool.
class PixelBufferLender {
 public:
  virtual ~PixelBufferLender() = default;
  // Called by the pool's allocation, on the allocating thread. Empty when there is nothing to lend
  // now (no consumer linked): the pool uses its own memory. Otherwise the status, with the buffer
  // on success.
  virtual std::optional<CVReturn> lend(std::unique_ptr<CVPixelBuffer>* bufferOut) = 0;
};

// Makes the pool that `buffer` came from lend from `lender` from its next allocation on, in place
// of any lender it had. Does nothing for a buffer of no pool. Thread-safe.
void lendToPoolOf(const CVPixelBuffer& buffer, const std::shared_ptr<PixelBufferLender>& lender);

}  // namespace velt::platform
