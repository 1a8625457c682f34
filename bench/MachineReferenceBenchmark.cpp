// What this machine does in the time a frame may take: one pass over a 1280x720 '420v' frame's
// memory, a 640x480 camera frame plus caption drawn by plain libyuv calls one after another, back
// to back and paced as a stream, and the last of those calls alone. Frame costs read against these
// compare across machines.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <unistd.h>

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

// The camera frame scaled to fill the picture, the caption blended over its bottom rows, converted.
class LibyuvCamera640Caption {
 public:
  void draw() {
    libyuv::ARGBScale(camera_.data() + 60 * 640 * 4, 640 * 4, 640, 360, picture_.data(), 1280 * 4, 1280, 720,
                      libyuv::kFilterBilinear);
    uint8_t* bottom = picture_.data() + 520 * 1280 * 4;
    libyuv::ARGBBlend(caption_.data(), 1280 * 4, bottom, 1280 * 4, bottom, 1280 * 4, 1280, 200);
    libyuv::ARGBToNV12(picture_.data(), 1280 * 4, frame_.data(), 1280, frame_.data() + 1280 * 720, 1280, 1280,
                       720);
  }

 private:
  std::vector<uint8_t> camera_ = std::vector<uint8_t>(640 * 480 * 4, 90);
  std::vector<uint8_t> caption_ = std::vector<uint8_t>(1280 * 200 * 4, 128);
  std::vector<uint8_t> picture_ = std::vector<uint8_t>(1280 * 720 * 4);
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(kNV12Bytes);
};

void reference_libyuv_camera640_caption(benchmark::State& state) {
  LibyuvCamera640Caption chain;
  for (auto _ : state) chain.draw();
}

// A 1280x720 picture converted to '420v' by libyuv alone: the one step every frame takes, whatever
// the camera. Read a frame's cost against it to tell the conversion from the rest.
void reference_libyuv_convert1280(benchmark::State& state) {
  std::vector<uint8_t> picture(1280 * 720 * 4), frame(kNV12Bytes);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7);
  for (auto _ : state) {
    libyuv::ARGBToNV12(picture.data(), 1280 * 4, frame.data(), 1280, frame.data() + 1280 * 720, 1280, 1280,
                       720);
    benchmark::DoNotOptimize(frame.data());
  }
}

// A frame every 33 ms (the wait not timed), as a stream draws them: what was cached when the last
// was drawn is partly gone, and a frame costs about twice as much on a shared machine. Read a
// streaming process's CPU per frame against this.
void reference_libyuv_camera640_caption_paced(benchmark::State& state) {
  LibyuvCamera640Caption chain;
  for (auto _ : state) {
    state.PauseTiming();
    usleep(33'000);
    state.ResumeTiming();
    chain.draw();
  }
}

BENCHMARK(reference_memory_pass_nv12)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_libyuv_camera640_caption)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_libyuv_camera640_caption_paced)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(reference_libyuv_convert1280)->Unit(benchmark::kMillisecond);

}  // namespace
