// Where a stream's frames go: the pool that draws them lends the node's own buffers, and a frame
// drawn into one is queued to the consumers as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform-linux/cmio/ExtensionService.h"
#include "platform-linux/cmio/OutputStream.h"
#include "platform-linux/cmio/PipeWireVideoParams.h"
#include "platform-linux/foundation/Mutex.h"
#include "platform-linux/media/BlockRecycler.h"
#include "platform-linux/media/PixelBufferLender.h"

namespace velt::platform::pw {

// Thread-safe. lend() and send() run on the frame timer's thread; attach(), bufferAdded() and
// bufferRemoved() run with the loop lock held; detach() runs on the thread that stops the service.
//
// The first frame sent binds the pool it was drawn in (CVPixelBufferPoolCreate's) to this outlet:
// from then on, while a consumer is linked, each allocation from that pool dequeues a buffer of
// the node and hands out its mapped memory; sending queues it, so a frame's pixels are written
// once, into the buffer that goes out. A frame drawn in the pool's own memory while a consumer is
// linked (the binding frame, one drawn as a consumer joined) is copied into a buffer of the node.
// The pixel buffers lent are made in memory kept for the next frames: lending allocates nothing.
//
// Back-pressure is the pool's: when no buffer of the node is free the allocation fails with
// kCVReturnWouldExceedAllocationThreshold and the frame is dropped. All consumers share the
// node's few buffers, and a buffer a consumer was handed stays busy until it gives it back, so a
// consumer that stops taking frames (a stuck pipeline, a killed process) would soon hold every
// buffer and starve the others. A live camera must not wait for its slowest consumer: when every
// buffer is busy, the holds on buffers sent half a ring ago or earlier are taken back and those
// buffers are drawn over. A holder that later gives back a hold taken from it takes the count
// below zero; such counts are brought back to zero, so the busy counts consumers share stay right.
// Of the free buffers, a frame goes into the one sent longest ago.
//
// PipeWire takes a buffer's memory away once its removal callback returns. A buffer being drawn
// (lent and not yet sent or released) is therefore waited for in bufferRemoved() and attach():
// drawing takes no lock the loop thread holds, so the wait ends within a frame's drawing time. A
// thread holding a lent buffer must send or release it before it lends again.
//
// Locks, always taken in this order: attachLock_ guards detached_, sequence_ and the drop runs;
// the loop lock guards stream_, slots_, the stuck-consumer runs and nextTicket_; drawingLock_
// guards drawing_, and drawn_ signals its changes.
class FrameOutlet final : public StreamSink,
                          public PixelBufferLender,
                          public std::enable_shared_from_this<FrameOutlet> {
 public:
  FrameOutlet(std::unique_ptr<StreamLoop> loop, const VideoFormat& format);

  std::optional<CVReturn> lend(const std::shared_ptr<LendingPool>& pool,
                               CVPixelBufferRef* bufferOut) override;
  void send(const CMSampleBufferRef& sampleBuffer, uint32_t discontinuity,
            uint64_t hostTimeInNanoseconds) override;

  // The node's stream, or nullptr while there is none. Waits until no frame is drawn into the
  // previous stream's buffers. Loop lock held.
  void attach(OutputStream* stream);
  // The attached stream's buffers as PipeWire adds and removes them. Loop lock held.
  void bufferAdded(StreamBuffer& buffer);
  void bufferRemoved(StreamBuffer& buffer);
  // Waits for a send in progress; afterwards nothing is lent and every frame is dropped.
  void detach();

 private:
  class LentBuffer;
  // One buffer of the node and what the outlet knows about it.
  struct Slot {
    StreamBuffer* buffer;
    uint64_t storageId;   // new with every buffer PipeWire adds
    bool usable;          // mapped and large enough for a frame
    uint64_t sentAt = 0;  // the sequence of the last frame queued into it; 0 when never
    uint64_t lentAs = 0;  // the ticket of the pixel buffer drawing into it; 0 when none
    bool spare = false;   // dequeued and not sent: free for the next frame
  };

  Slot* dequeueFree(bool* overwroteHeld) VELT_REQUIRES(attachLock_, *loop_);
  Slot* takeFreeBuffers(bool* busy) VELT_REQUIRES(*loop_);
  void reclaimStale() VELT_REQUIRES(attachLock_, *loop_);
  void settleNegativeCounts() VELT_REQUIRES(*loop_);
  Slot* slotOf(const StreamBuffer* buffer) VELT_REQUIRES(*loop_);
  Slot* slotLentAs(uint64_t ticket) VELT_REQUIRES(*loop_);
  CVPixelBufferRef lendSlot(Slot& slot, const std::shared_ptr<LendingPool>& pool) VELT_REQUIRES(*loop_);
  void drawingDone(uint64_t ticket);
  void released(uint64_t ticket);
  void waitUntilDrawn(uint64_t ticket);
  std::string_view queueLent(const LentBuffer& pixels, const FrameStamp& stamp) VELT_REQUIRES(*loop_);
  std::string_view queueCopy(const CVPixelBuffer& pixels, const FrameStamp& stamp)
      VELT_REQUIRES(attachLock_, *loop_);
  void reportDrop(std::string_view reason) VELT_REQUIRES(attachLock_);
  void reportLend(bool overwroteHeld) VELT_REQUIRES(*loop_);
  uint32_t framesPerSecond() const;

  const VideoFormat format_;
  const std::unique_ptr<StreamLoop> loop_;
  const std::shared_ptr<BlockRecycler> lentMemory_ = std::make_shared<BlockRecycler>(kMaxBuffers);
  Mutex attachLock_;
  bool detached_ VELT_GUARDED_BY(attachLock_) = false;
  uint64_t sequence_ VELT_GUARDED_BY(attachLock_) = 0;      // every frame offered, sent or dropped
  bool dropping_ VELT_GUARDED_BY(attachLock_) = false;      // in a run of dropped frames
  OutputStream* stream_ VELT_GUARDED_BY(*loop_) = nullptr;  // borrowed from the node
  std::vector<Slot> slots_ VELT_GUARDED_BY(*loop_);         // the attached stream's buffers
  uint64_t nextTicket_ VELT_GUARDED_BY(*loop_) = 1;
  bool overwriting_ VELT_GUARDED_BY(*loop_) = false;  // in a run of lends over held buffers
  uint32_t lendsSinceOverwrite_ VELT_GUARDED_BY(*loop_) = 0;
  Mutex drawingLock_;
  ConditionVariable drawn_;
  std::vector<uint64_t> drawing_ VELT_GUARDED_BY(drawingLock_);  // tickets lent and not sent or released
};

}  // namespace velt::platform::pw
