// Media time, the host time clock, video format descriptions and sample buffers.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/CoreFoundation.h"
#include "platform/CoreVideo.h"

enum CMTimeFlags : uint32_t { kCMTimeFlags_Valid = 1 };

// A rational time value/timescale seconds. The all-zero time is invalid.
struct CMTime {
  int64_t value = 0;
  int32_t timescale = 0;
  uint32_t flags = 0;
  int64_t epoch = 0;
  friend bool operator==(const CMTime&, const CMTime&) = default;
};
inline constexpr CMTime kCMTimeInvalid{};
constexpr CMTime CMTimeMake(int64_t value, int32_t timescale) {
  return {value, timescale, kCMTimeFlags_Valid, 0};
}
constexpr bool CMTIME_IS_VALID(CMTime time) { return (time.flags & kCMTimeFlags_Valid) != 0; }
double CMTimeGetSeconds(CMTime time);  // value / timescale; NaN when invalid

// The host time clock: CLOCK_MONOTONIC in nanoseconds, or the manual clock a test installed.
struct OpaqueCMClock;
using CMClockRef = const OpaqueCMClock*;
CMClockRef CMClockGetHostTimeClock();
CMTime CMClockGetTime(CMClockRef clock);  // timescale 1,000,000,000

using CMVideoCodecType = FourCharCode;

class CMFormatDescription {
 public:
  CMFormatDescription(CMVideoCodecType codecType, int32_t width, int32_t height)
      : mediaSubType_(codecType), width_(width), height_(height) {}
  FourCharCode mediaSubType() const { return mediaSubType_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  FourCharCode mediaSubType_;
  int32_t width_;
  int32_t height_;
};
using CMFormatDescriptionRef = std::shared_ptr<const CMFormatDescription>;
using CMVideoFormatDescriptionRef = CMFormatDescriptionRef;

inline constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;

// A video format of the given codec and size. Fails for a non-positive size.
OSStatus CMVideoFormatDescriptionCreate(CMVideoCodecType codecType, int32_t width, int32_t height,
                                        CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* formatDescriptionOut);
FourCharCode CMFormatDescriptionGetMediaSubType(const CMFormatDescriptionRef& description);

struct CMSampleTimingInfo {
  CMTime duration;
  CMTime presentationTimeStamp;
  CMTime decodeTimeStamp;
};

// One video frame: an image buffer with its format and timing. Immutable.
class CMSampleBuffer {
 public:
  CMSampleBuffer(CVImageBufferRef imageBuffer, CMFormatDescriptionRef format,
                 const CMSampleTimingInfo& timing)
      : imageBuffer_(std::move(imageBuffer)), format_(std::move(format)), timing_(timing) {}
  const CVImageBufferRef& imageBuffer() const { return imageBuffer_; }
  const CMFormatDescriptionRef& formatDescription() const { return format_; }
  const CMSampleTimingInfo& timing() const { return timing_; }

 private:
  CVImageBufferRef imageBuffer_;
  CMFormatDescriptionRef format_;
  CMSampleTimingInfo timing_;
};
using CMSampleBufferRef = std::shared_ptr<const CMSampleBuffer>;
using CMSampleBufferMakeDataReadyCallback = OSStatus (*)(CMSampleBufferRef, void*);

inline constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
inline constexpr OSStatus kCMSampleBufferError_InvalidMediaFormat = -12743;

// Wraps the buffer. Fails when a buffer, format or timing is missing, or when the buffer's pixel
// format or size is not the description's.
OSStatus CMSampleBufferCreateForImageBuffer(CVImageBufferRef imageBuffer, bool dataReady,
                                            CMSampleBufferMakeDataReadyCallback makeDataReadyCallback,
                                            void* makeDataReadyRefcon,
                                            CMVideoFormatDescriptionRef formatDescription,
                                            const CMSampleTimingInfo* sampleTiming,
                                            CMSampleBufferRef* sampleBufferOut);
CVImageBufferRef CMSampleBufferGetImageBuffer(const CMSampleBufferRef& sampleBuffer);
