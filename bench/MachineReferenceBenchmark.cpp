// What this machine does in the time a frame may take: one pass over a 1280x720 '420v' frame's
// memory, and a 640x480 camera frame plus caption drawn by plain libyuv calls one after another.
// Frame costs read against these compare across machines.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstring>
#include <vector>

namespace {

constexpr size_t kNV12Bytes = 1280 * 720 * 3 / 2;

void reference_memory_pass_nv12(benchmark::State& state) {
  std::vector<uint8_t> from(kNV12Bytes, 1), to(kNV12Bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kNV12Bytes);
    benchmark::DoNotOptimize(to.data());
  }
}

void reference_libyuv_camera640_caption(benchmark::State& state) {
  std::vector<uint8_t> camera(640 * 480 * 4, 90), caption(1280 * 200 * 4, 128), picture(1280 * 720 * 4),
      frame(kNV12Bytes);
  for (auto _ : state) {
    libyuv::ARGBScale(camera.data() + 60 * 640 * 4, 640 * 4, 640, 360, picture.data(), 1280 * 4, 1280, 720,
                      libyuv::kFilterBilinear);
    uint8_t* bottom = picture.data() + 520 * 1280 * 4;
    libyuv::ARGBBlend(caption.data(), 1280 * 4, bottom, 1280 * 4, bottom, 1280 * 4, 1280, 200);
    libyuv::ARGBToNV12(picture.data(), 1280 * 4, frame.data(), 1280, frame.data() + 1280 * 720, 1280, 1280,
                       720);
  }
}

BENCHMARK(reference_memory_pass_nv12)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_libyuv_camera640_caption)->Unit(benchmark::kMillisecond);

}  // namespace
