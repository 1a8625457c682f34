// Media time, the host time clock, format descriptions and sample buffers.
#include <cmath>

#include "platform-linux/dispatch/Runtime.h"
#include "platform-linux/media/BlockRecycler.h"
#include "platform-linux/media/MediaFaults.h"
#include "platform/CoreMedia.h"

// Reads the host's time as media time, and pairs an image buffer with a format description and
// timing to make a sample buffer. A caller makes the description first and passes it on with the
// image; the two must agree before the sample buffer is built. Both creators clear their output
// before any check and report failure by status, so a refused call leaves null there and not an
// old object.
struct OpaqueCMClock {};

namespace {
constexpr OpaqueCMClock hostTimeClock;
constexpr int32_t kNanosecondsPerSecond = 1'000'000'000;

// Sample buffers are made and let go once a frame, by the frame timer and by each camera: their
// memory is kept for the next ones.
const std::shared_ptr<velt::platform::BlockRecycler>& sampleBufferMemory() {
  // At most four blocks are kept. Each sample buffer's control block holds an allocator that
  // shares the recycler, so one released after this static is gone can still give its memory back.
  static const auto recycler = std::make_shared<velt::platform::BlockRecycler>(4);
  return recycler;
}
}  // namespace

double CMTimeGetSeconds(CMTime time) {
  if (!CMTIME_IS_VALID(time) || time.timescale == 0) return NAN;
  // Both sides become double first to keep the fraction: 1 over 60 gives about 0.0167, where
  // integers would give 0.
  return double(time.value) / double(time.timescale);
}

CMClockRef CMClockGetHostTimeClock() { return &hostTimeClock; }

CMTime CMClockGetTime(CMClockRef) {
  return CMTimeMake(int64_t(velt::platform::runtime().nowNanoseconds()), kNanosecondsPerSecond);
}

OSStatus CMVideoFormatDescriptionCreate(CMVideoCodecType codecType, int32_t width, int32_t height,
                                        CFDictionaryRef, CMVideoFormatDescriptionRef* formatDescriptionOut) {
  *formatDescriptionOut = nullptr;
  // Sizes above zero also keep the size_t casts in the sample buffer's geometry check from
  // wrapping.
  if (width <= 0 || height <= 0) return kCMFormatDescriptionError_InvalidParameter;
  *formatDescriptionOut = std::make_shared<CMFormatDescription>(codecType, width, height);
  return 0;
}

FourCharCode CMFormatDescriptionGetMediaSubType(const CMFormatDescriptionRef& description) {
  return description->mediaSubType();
}

OSStatus CMSampleBufferCreateForImageBuffer(CVImageBufferRef imageBuffer, bool,
                                            CMSampleBufferMakeDataReadyCallback, void*,
                                            CMVideoFormatDescriptionRef formatDescription,
                                            const CMSampleTimingInfo* sampleTiming,
                                            CMSampleBufferRef* sampleBufferOut) {
  *sampleBufferOut = nullptr;
  if (auto forced = velt::platform::mediaFaults().sampleBufferCreation) return *forced;
  if (!imageBuffer || !formatDescription || !sampleTiming)
    return kCMSampleBufferError_RequiredParameterMissing;
  // A 1280x720 image with a 1920x1080 description is refused here, before either reference is
  // moved from.
  if (imageBuffer->pixelFormatType() != formatDescription->mediaSubType() ||
      imageBuffer->width() != size_t(formatDescription->width()) ||
      imageBuffer->height() != size_t(formatDescription->height()))
    return kCMSampleBufferError_InvalidMediaFormat;
  *sampleBufferOut = std::allocate_shared<CMSampleBuffer>(
      velt::platform::RecyclingAllocator<CMSampleBuffer>(sampleBufferMemory()), std::move(imageBuffer),
      std::move(formatDescription), *sampleTiming);
  return 0;
}

CVImageBufferRef CMSampleBufferGetImageBuffer(const CMSampleBufferRef& sampleBuffer) {
  return sampleBuffer ? sampleBuffer->imageBuffer() : nullptr;
}
