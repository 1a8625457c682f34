// The pool lending a node's buffers through the outlet, against a fake PipeWire stream: free
// buffers, busy ones, a stuck consumer, holds returned late, buffers removed while a frame is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "platform-linux/cmio/PipeWireFrameOutlet.h"
#include "platform-linux/logging/LogSink.h"
#include "platform-linux/testing/CapturingLogSink.h"
#include "platform-linux/testing/FakeOutputStream.h"
#include "platform/CoreMedia.h"
#include "support/AllocationCount.h"

namespace velt::platform {
namespace {

using testing::FakeOutputStream;

constexpr pw::VideoFormat kFormat{64, 32, 30, 1};
constexpr int32_t kThreshold = 5;
constexpr const char* kOverwriting = "PipeWire: a consumer holds every buffer";
constexpr const char* kFreeAgain = "PipeWire: buffers are free again";

class Node {
 public:
  explicit Node(size_t buffers, bool shared = true, const pw::VideoFormat& format = kFormat)
      : outlet(std::make_shared<pw::FrameOutlet>(stream.loop(), format)) {
    auto attributes = std::make_shared<CFDictionary>();
    attributes->entries = {
        {std::string(kCVPixelBufferWidthKey), int32_t(format.width)},
        {std::string(kCVPixelBufferHeightKey), int32_t(format.height)},
        {std::string(kCVPixelBufferPixelFormatTypeKey), kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange}};
    EXPECT_EQ(CVPixelBufferPoolCreate(nullptr, attributes, &pool_), kCVReturnSuccess);
    auto aux = std::make_shared<CFDictionary>();
    aux->entries = {{std::string(kCVPixelBufferPoolAllocationThresholdKey), kThreshold}};
    aux_ = aux;
    CMVideoFormatDescriptionCreate(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, int32_t(format.width),
                                   int32_t(format.height), nullptr, &description_);
    {
      auto loop = stream.loop();
      loop->lock();
      outlet->attach(&stream);
      loop->unlock();
    }
    stream.addBuffers(*outlet, buffers, format.frameSize(), shared);
    stream.setStreaming(true);
    installLogSink(&log);
  }
  ~Node() {
    outlet->detach();
    installLogSink(nullptr);
  }

  CVReturn allocate(CVPixelBufferRef* buffer) {
    return CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool_, aux_, buffer);
  }
  void send(const CVPixelBufferRef& buffer) {
    CMSampleTimingInfo timing{kCMTimeInvalid, CMTimeMake(1, 30), kCMTimeInvalid};
    CMSampleBufferRef sample;
    ASSERT_EQ(
        CMSampleBufferCreateForImageBuffer(buffer, true, nullptr, nullptr, description_, &timing, &sample),
        0);
    outlet->send(sample, 0, 1000);
  }
  // One tick: allocate, draw `mark` into the first byte, send.
  CVReturn frame(uint8_t mark) {
    CVPixelBufferRef buffer;
    const CVReturn status = allocate(&buffer);
    if (status != kCVReturnSuccess) return status;
    buffer->plane(0).baseAddress[0] = mark;
    send(buffer);
    return status;
  }
  size_t logged(std::string_view text) {
    const auto messages = log.messages();
    return size_t(std::count_if(messages.begin(), messages.end(), [&](const auto& message) {
      return message.text.find(text) != std::string::npos;
    }));
  }

  testing::CapturingLogSink log;
  FakeOutputStream stream;
  std::shared_ptr<pw::FrameOutlet> outlet;

 private:
  CVPixelBufferPoolRef pool_;
  CFDictionaryRef aux_;
  CMVideoFormatDescriptionRef description_;
};

// A node whose pool is bound: its first frame, drawn in the pool's own memory, went out.
class BoundNode : public Node {
 public:
  explicit BoundNode(size_t buffers, bool shared = true) : Node(buffers, shared) {
    EXPECT_EQ(frame(0), kCVReturnSuccess);
    EXPECT_EQ(stream.received().size(), 1u);
  }
};

struct Case {
  const char* name;
  size_t buffers;
  std::function<void(BoundNode&)> before;
  size_t frames;
  size_t failed;         // allocations that fail with the threshold status
  size_t overwriteRuns;  // stuck-consumer episodes logged
};

TEST(FrameOutletTest, TheNodesBuffersAreTheFramesUntilNoneIsFree) {
  const Case cases[] = {
      {"free buffers", 4, [](BoundNode&) {}, 12, 0, 0},
      {"two buffers", 2, [](BoundNode&) {}, 12, 0, 0},
      {"all busy, held just now", 1, [](BoundNode& node) { node.stream.holdEveryBuffer(); }, 6, 6, 0},
      {"one consumer stuck", 4, [](BoundNode& node) { node.stream.addStuckConsumer(); }, 24, 0, 1},
      {"one of two consumers stuck", 8, [](BoundNode& node) { node.stream.addStuckConsumer(); }, 40, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundNode node(c.buffers);
    c.before(node);
    size_t failed = 0;
    for (size_t index = 1; index <= c.frames; ++index)
      failed += node.frame(uint8_t(index)) == kCVReturnWouldExceedAllocationThreshold;
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(node.logged(kOverwriting), c.overwriteRuns);
    // Every frame that went out is the memory it was drawn in: nothing copied, nothing lost.
    const auto received = node.stream.received();
    EXPECT_EQ(received.size(), 1 + c.frames - c.failed);
    for (const auto& frame : received) EXPECT_EQ(frame.firstByte, uint8_t(frame.sequence - 1));
    std::set<const uint8_t*> memory;
    for (const auto& frame : received) memory.insert(frame.memory);
    EXPECT_LE(memory.size(), c.buffers);
  }
}

TEST(FrameOutletTest, HoldsReturnedLateAreSettledAndTheRunEndsAfterASecond) {
  BoundNode node(4);
  node.stream.addStuckConsumer();
  for (uint8_t index = 1; index <= 12; ++index) ASSERT_EQ(node.frame(index), kCVReturnSuccess);
  node.stream.returnHeldFrames();  // including the holds that were taken away
  ASSERT_EQ(node.frame(13), kCVReturnSuccess);
  // The counts went below zero for the holds taken; settled, no buffer looks held any more.
  EXPECT_EQ(node.stream.busyBuffers(), 0u);
  EXPECT_EQ(node.logged(kFreeAgain), 0u);
  for (uint8_t index = 14; index < 14 + 30; ++index) ASSERT_EQ(node.frame(index), kCVReturnSuccess);
  EXPECT_EQ(node.logged(kOverwriting), 1u);
  EXPECT_EQ(node.logged(kFreeAgain), 1u);
}

TEST(FrameOutletTest, AFrameGoesIntoTheFreeBufferSentLongestAgo) {
  // The binding frame and frames 1-4 go into buffers A, B, C, D, A; the one sent last may still be
  // read by a consumer whose hold is not counted, even when PipeWire hands it back first.
  BoundNode node(4);
  for (uint8_t index = 1; index <= 4; ++index) ASSERT_EQ(node.frame(index), kCVReturnSuccess);
  node.stream.returnLastSentFirst();
  ASSERT_EQ(node.frame(5), kCVReturnSuccess);
  const auto received = node.stream.received();
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(received[5].memory, received[1].memory);
}

TEST(FrameOutletTest, HoldsGivenBackThatWereNeverTakenHideNoLaterHold) {
  BoundNode node(2);
  node.stream.returnUntakenBuffers();
  node.stream.addStuckConsumer();
  for (uint8_t index = 1; index <= 2; ++index) ASSERT_EQ(node.frame(index), kCVReturnSuccess);
  // Each buffer is held by the stuck consumer once, and its count says so.
  EXPECT_EQ(node.stream.busyBuffers(), 2u);
  ASSERT_EQ(node.frame(3), kCVReturnSuccess);  // drawn over a held one, and said so
  EXPECT_EQ(node.logged(kOverwriting), 1u);
}

TEST(FrameOutletTest, WithoutAConsumerThePoolDrawsInItsOwnMemory) {
  BoundNode node(4);
  node.stream.setStreaming(false);
  CVPixelBufferRef buffer;
  ASSERT_EQ(node.allocate(&buffer), kCVReturnSuccess);
  // The pool's own rows are padded to 64 bytes; the node's are exactly its stride.
  EXPECT_EQ(buffer->plane(0).bytesPerRow, 64u);
  node.send(buffer);
  EXPECT_EQ(node.stream.received().size(), 1u);             // only the binding frame
  EXPECT_EQ(node.logged("PipeWire: dropping frames"), 0u);  // nobody missed it
}

TEST(FrameOutletTest, ABufferKeepsItsStorageUntilPipeWireReplacesIt) {
  BoundNode node(1);
  auto storageOfNextFrame = [&] {
    CVPixelBufferRef buffer;
    EXPECT_EQ(node.allocate(&buffer), kCVReturnSuccess);
    const uint64_t id = buffer ? buffer->storageId() : 0;
    if (buffer) node.send(buffer);
    return id;
  };
  const uint64_t first = storageOfNextFrame();
  EXPECT_EQ(storageOfNextFrame(), first);
  // Not sent: the same buffer is lent again.
  {
    CVPixelBufferRef unsent;
    ASSERT_EQ(node.allocate(&unsent), kCVReturnSuccess);
  }
  EXPECT_EQ(storageOfNextFrame(), first);
  // Renegotiated: new memory, new name.
  node.stream.removeBuffers(*node.outlet);
  node.stream.addBuffers(*node.outlet, 1, kFormat.frameSize());
  EXPECT_NE(storageOfNextFrame(), first);
}

TEST(FrameOutletTest, BuffersRemovedWhileAFrameIsDrawnWaitForItAndTheFrameIsDropped) {
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "released unsent" : "sent");
    BoundNode node(4);
    CVPixelBufferRef drawing;
    ASSERT_EQ(node.allocate(&drawing), kCVReturnSuccess);
    std::atomic<bool> removed = false;
    std::thread pipewire([&] {
      node.stream.removeBuffers(*node.outlet);  // frees the memory once the outlet lets it
      removed = true;
    });
    while (!node.stream.removing()) std::this_thread::yield();
    // Draws the whole frame: with the memory freed under it, the sanitizers would see it.
    std::fill_n(drawing->plane(0).baseAddress, kFormat.frameSize(), uint8_t(0x55));
    EXPECT_FALSE(removed);
    if (released)
      drawing.reset();
    else
      node.send(drawing);
    pipewire.join();
    drawing.reset();
    EXPECT_EQ(node.stream.received().size(), 1u);  // only the binding frame
    // The next frame has no buffer until PipeWire adds new ones.
    EXPECT_EQ(node.frame(1), kCVReturnWouldExceedAllocationThreshold);
    node.stream.addBuffers(*node.outlet, 2, kFormat.frameSize());
    EXPECT_EQ(node.frame(2), kCVReturnSuccess);
    EXPECT_EQ(node.stream.received().size(), 2u);
  }
}

TEST(FrameOutletTest, AFrameDrawnInThePoolsOwnMemoryGoesOutWhole) {
  // Rows not a multiple of the pool's 64-byte alignment, so its rows are padded and the node's not.
  constexpr pw::VideoFormat kOdd{40, 30, 30, 1};
  const struct {
    const char* name;
    size_t buffers;
    bool heldBefore;
    size_t received;
    const char* dropped;
  } cases[] = {
      {"a free buffer", 2, false, 1, nullptr},
      {"every buffer held by a consumer", 2, true, 0,
       "PipeWire: dropping frames: no buffer of the node is free"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(c.buffers, true, kOdd);
    if (c.heldBefore) node.stream.holdEveryBuffer();
    CVPixelBufferRef buffer;
    ASSERT_EQ(node.allocate(&buffer), kCVReturnSuccess);
    ASSERT_GT(buffer->plane(0).bytesPerRow, kOdd.stride());
    for (size_t plane = 0; plane < 2; ++plane) {
      const CVPixelBuffer::Plane& rows = buffer->plane(plane);
      for (size_t row = 0; row < rows.height; ++row)
        for (size_t byte = 0; byte < rows.bytesPerRow; ++byte)
          rows.baseAddress[row * rows.bytesPerRow + byte] = uint8_t(plane * 100 + row * 3 + byte);
    }
    node.send(buffer);
    const auto received = node.stream.received();
    ASSERT_EQ(received.size(), c.received);
    if (c.dropped) {
      EXPECT_EQ(node.logged(c.dropped), 1u);
    }
    if (received.empty()) continue;
    const uint8_t* frame = received[0].memory;
    size_t wrong = 0;
    for (size_t row = 0; row < kOdd.height; ++row)
      for (size_t byte = 0; byte < kOdd.width; ++byte)
        wrong += frame[row * kOdd.stride() + byte] != uint8_t(row * 3 + byte);
    for (size_t row = 0; row < kOdd.chromaRows(); ++row)
      for (size_t byte = 0; byte < kOdd.width; ++byte)
        wrong += frame[kOdd.lumaSize() + row * kOdd.stride() + byte] != uint8_t(100 + row * 3 + byte);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(received[0].sequence, 1u);
  }
}

TEST(FrameOutletTest, ALentFrameAllocatesNothing) {
  BoundNode node(4);
  // Every buffer of the node lent once.
  for (uint8_t index = 1; index <= 4; ++index) ASSERT_EQ(node.frame(index), kCVReturnSuccess);
  for (uint8_t index = 5; index <= 12; ++index) {
    velt::testing::AllocationCount count;
    ASSERT_EQ(node.frame(index), kCVReturnSuccess);  // allocated, drawn, wrapped, sent, let go
    EXPECT_EQ(count.allocations(), 0u) << "frame " << int(index);
  }
  EXPECT_EQ(node.stream.received().size(), 13u);
}

}  // namespace
}  // namespace velt::platform
