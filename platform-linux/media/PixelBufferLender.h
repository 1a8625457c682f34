// Memory a pixel-buffer pool hands out in place of its own: a published node's buffers.
#pragma once

#include <memory>
#include <optional>

#include "platform/CoreVideo.h"

namespace velt::platform {

// The pool a lent buffer counts against until it goes.
class LendingPool {
 public:
  virtual ~LendingPool() = default;
  // Told by the lent buffer as it goes, on whichever thread lets it go.
  virtual void lentBufferReleased() = 0;
};

// Thread-safe: lends on whichever thread allocates from the pool.
class PixelBufferLender {
 public:
  virtual ~PixelBufferLender() = default;
  // Called by the pool's allocation, on the allocating thread. Empty when there is nothing to lend
  // now (no consumer linked): the pool uses its own memory. Otherwise the status, with the buffer
  // on success; that buffer tells `pool` when it goes.
  virtual std::optional<CVReturn> lend(const std::shared_ptr<LendingPool>& pool,
                                       CVPixelBufferRef* bufferOut) = 0;
};

// Makes the pool that `buffer` came from lend from `lender` from its next allocation on, in place
// of any lender it had. Does nothing for a buffer of no pool. Thread-safe.
void lendToPoolOf(const CVPixelBuffer& buffer, const std::shared_ptr<PixelBufferLender>& lender);

}  // namespace velt::platform
