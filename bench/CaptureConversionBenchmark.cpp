// Per-frame cost of taking a real camera's frame into the extension: converting what webcams
// deliver (YUY2, NV12, MJPEG) into the pooled BGRA buffers the capture output hands on (a YUY2 frame's
// samples are kept in them, as the capture keeps them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform-linux/capture/FrameConversion.h"
#include "platform-linux/testing/JpegWriter.h"

namespace {

using velt::platform::CameraFrameLayout;
using velt::platform::CameraPixelFormat;
using velt::platform::FrameConverter;

struct Rgb {
  uint8_t r, g, b;
};
// A scene goes to the encoder as packed RGB rows.
static_assert(sizeof(Rgb) == 3);

uint8_t clampByte(double value) { return uint8_t(std::clamp(std::lround(value), 0L, 255L)); }

// Something like a webcam's view: a lit wall in a gradient, a face-like ellipse, a few hard
// edges and sensor noise, so that the JPEG has the detail (and size) of a real one.
std::vector<Rgb> scene(uint32_t width, uint32_t height) {
  std::vector<Rgb> pixels(size_t(width) * height);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double grain = double(noise >> 24) / 255.0 * 12 - 6;
      const double u = double(x) / width, v = double(y) / height;
      double r = 90 + 80 * u + grain, g = 100 + 50 * v + grain, b = 130 - 40 * u + grain;
      const double dx = (u - 0.5) / 0.18, dy = (v - 0.45) / 0.3;
      if (dx * dx + dy * dy < 1) {
        const double shade = 1 - 0.3 * (dx * dx + dy * dy);
        r = 220 * shade + grain, g = 170 * shade + grain, b = 140 * shade + grain;
      }
      if (v > 0.8 && (x / 24) % 2 == 0) r = 30 + grain, g = 40 + grain, b = 60 + grain;
      pixels[size_t(y) * width + x] = {clampByte(r), clampByte(g), clampByte(b)};
    }
  return pixels;
}

// BT.601 video range, as the YUV formats are read.
void toYuv(const Rgb& p, uint8_t& y, uint8_t& u, uint8_t& v) {
  y = clampByte(16 + 0.257 * p.r + 0.504 * p.g + 0.098 * p.b);
  u = clampByte(128 - 0.148 * p.r - 0.291 * p.g + 0.439 * p.b);
  v = clampByte(128 + 0.439 * p.r - 0.368 * p.g - 0.071 * p.b);
}

std::vector<uint8_t> yuy2Frame(uint32_t width, uint32_t height) {
  const auto pixels = scene(width, height);
  std::vector<uint8_t> frame(size_t(width) * height * 2);
  for (size_t at = 0; at + 1 < pixels.size(); at += 2) {
    uint8_t y0, u, v, y1, u1, v1;
    toYuv(pixels[at], y0, u, v);
    toYuv(pixels[at + 1], y1, u1, v1);
    uint8_t* out = &frame[at * 2];
    out[0] = y0, out[1] = u, out[2] = y1, out[3] = v;
  }
  return frame;
}

std::vector<uint8_t> nv12Frame(uint32_t width, uint32_t height) {
  const auto pixels = scene(width, height);
  std::vector<uint8_t> frame(size_t(width) * height * 3 / 2);
  uint8_t* chroma = frame.data() + size_t(width) * height;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t u, v;
      toYuv(pixels[size_t(y) * width + x], frame[size_t(y) * width + x], u, v);
      if (x % 2 == 0 && y % 2 == 0) {
        chroma[size_t(y / 2) * width + x] = u;
        chroma[size_t(y / 2) * width + x + 1] = v;
      }
    }
  return frame;
}

// A baseline JFIF, 4:2:0, at a webcam's usual quality.
std::vector<uint8_t> jpegFrame(uint32_t width, uint32_t height) {
  const auto pixels = scene(width, height);
  return velt::platform::testing::encodeJpeg(width, height, &pixels.front().r, 85);
}

void convertFrames(benchmark::State& state, CameraPixelFormat format, uint32_t width, uint32_t height,
                   const std::vector<uint8_t>& frame) {
  auto attributes = std::make_shared<CFDictionary>();
  attributes->entries = {{std::string(kCVPixelBufferWidthKey), int32_t(width)},
                         {std::string(kCVPixelBufferHeightKey), int32_t(height)},
                         {std::string(kCVPixelBufferPixelFormatTypeKey), kCVPixelFormatType_32BGRA},
                         {std::string(kVeltPixelBufferKeepsSamplesKey), int32_t(keptSampleFormat(format))}};
  CVPixelBufferPoolRef pool;
  CVPixelBufferPoolCreate(nullptr, attributes, &pool);
  const CameraFrameLayout layout{format, width, height, CameraFrameLayout::packedStride(format, width)};
  FrameConverter converter;
  for (auto _ : state) {
    CVPixelBufferRef buffer;
    CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, nullptr, &buffer);
    if (!converter.convert(layout, frame.data(), frame.size(), *buffer)) {
      state.SkipWithError("the frame did not convert");
      break;
    }
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
  state.counters["frame_bytes"] = double(frame.size());
}

void capture_yuy2_640x480_to_bgra(benchmark::State& state) {
  convertFrames(state, CameraPixelFormat::yuy2, 640, 480, yuy2Frame(640, 480));
}
BENCHMARK(capture_yuy2_640x480_to_bgra)->Unit(benchmark::kMicrosecond);

void capture_nv12_1280x720_to_bgra(benchmark::State& state) {
  convertFrames(state, CameraPixelFormat::nv12, 1280, 720, nv12Frame(1280, 720));
}
BENCHMARK(capture_nv12_1280x720_to_bgra)->Unit(benchmark::kMicrosecond);

void capture_mjpg_1280x720_to_bgra(benchmark::State& state) {
  convertFrames(state, CameraPixelFormat::mjpg, 1280, 720, jpegFrame(1280, 720));
}
BENCHMARK(capture_mjpg_1280x720_to_bgra)->Unit(benchmark::kMicrosecond);

}  // namespace
