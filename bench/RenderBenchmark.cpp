// Per-frame cost of render for the frame shapes the camera produces, on one core: the extension's
// own render path, with the caption coming through the overlay store and the camera frame through
// the capture delegate, drawing into the buffers a pool hands out in turn as the frame tick does.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <semaphore>
#include <thread>
#include <vector>

#include "VeltCameraExtensionProvider.h"
#include "platform-linux/capture/FrameConversion.h"
#include "platform-linux/testing/FakeCameras.h"
#include "platform-linux/testing/ManualPlatform.h"
#include "platform-linux/testing/PngWriter.h"

namespace {

namespace fs = std::filesystem;
using velt::platform::testing::PngPicture;
using SampleFormat = CVPixelBuffer::SampleFormat;

CMSampleBufferRef cameraFrame(size_t width, size_t height) {
  CVPixelBufferRef frame;
  CVPixelBufferCreate(width, height, kCVPixelFormatType_32BGRA, nullptr, &frame);
  const auto& plane = frame->plane(0);
  for (size_t row = 0; row < height; ++row)
    for (size_t x = 0; x < width; ++x) {
      uint8_t* pixel = plane.baseAddress + row * plane.bytesPerRow + x * 4;
      pixel[0] = uint8_t(x), pixel[1] = uint8_t(row), pixel[2] = uint8_t(x + row), pixel[3] = 255;
    }
  return std::make_shared<CMSampleBuffer>(frame, nullptr,
                                          CMSampleTimingInfo{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid});
}

// The same from a camera that delivers samples (a gradient within BT.601's gamut): YUY2, or 4:2:0 as
// decoded JPEG (full range) or NV12 and I420 come.
CMSampleBufferRef samplesCameraFrame(size_t width, size_t height, SampleFormat format) {
  CVPixelBufferRef frame =
      velt::platform::testing::keptSamplesBuffer(uint32_t(width), uint32_t(height), format);
  const CVPixelBuffer::Plane& luma = frame->keptSamples()->planes[0];
  const CVPixelBuffer::Plane& chroma = frame->keptSamples()->planes[1];
  for (size_t row = 0; row < height; ++row)
    for (size_t pair = 0; pair < width / 2; ++pair) {
      const uint8_t y = uint8_t(60 + (pair + row) % 128), cb = uint8_t(108 + pair % 40),
                    cr = uint8_t(98 + row % 60);
      if (format == SampleFormat::yuy2) {
        uint8_t* yuyv = luma.baseAddress + row * luma.bytesPerRow + pair * 4;
        yuyv[0] = yuyv[2] = y, yuyv[1] = cb, yuyv[3] = cr;
        continue;
      }
      luma.baseAddress[row * luma.bytesPerRow + pair * 2] =
          luma.baseAddress[row * luma.bytesPerRow + pair * 2 + 1] = y;
      uint8_t* cbcr = chroma.baseAddress + row / 2 * chroma.bytesPerRow + pair * 2;
      cbcr[0] = cb, cbcr[1] = cr;
    }
  return std::make_shared<CMSampleBuffer>(frame, nullptr,
                                          CMSampleTimingInfo{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid});
}

// A caption-like overlay: transparent, with a band of opaque and half-transparent pixels.
PngPicture caption(uint32_t width, uint32_t height) {
  PngPicture picture{.width = width, .height = height, .colorType = 6, .bitDepth = 8};
  picture.samples.assign(size_t(width) * height * 4, 0);
  for (size_t row = height / 4; row < height * 3 / 4; ++row)
    for (size_t x = width / 10; x < width * 9 / 10; ++x) {
      uint8_t* pixel = &picture.samples[(row * width + x) * 4];
      pixel[0] = 255, pixel[1] = 255, pixel[2] = (x / 8) % 2 ? 255 : 0, pixel[3] = (x / 4) % 3 ? 255 : 128;
    }
  return picture;
}

// A caption's backdrop as hosts draw it: a strip across the frame, translucent throughout.
PngPicture captionStrip(uint32_t width, uint32_t height) {
  PngPicture picture{.width = width, .height = height, .colorType = 6, .bitDepth = 8};
  picture.samples.resize(size_t(width) * height * 4);
  for (size_t row = 0; row < height; ++row)
    for (size_t x = 0; x < width; ++x) {
      uint8_t* pixel = &picture.samples[(row * width + x) * 4];
      pixel[0] = uint8_t(x), pixel[1] = uint8_t(row), pixel[2] = 90, pixel[3] = 204;
    }
  return picture;
}

// The extension on the manual platform, with the host's caption files in a private container.
class RenderFixture {
 public:
  RenderFixture(bool withCaption, std::optional<std::pair<size_t, size_t>> camera,
                SampleFormat samples = SampleFormat::none, bool strip = false)
      : dataHome_(fs::temp_directory_path() / ("velt-bench-" + std::to_string(getpid()))) {
    const fs::path container = dataHome_ / "group-containers" / VELT_APP_GROUP_IDENTIFIER;
    fs::create_directories(container);
    setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    if (withCaption) {
      velt::platform::testing::writeFileBytes(
          container / "camera-overlay-image.png",
          velt::platform::testing::encodePng(strip ? captionStrip(1280, 100) : caption(1280, 200)));
      std::ofstream(container / "camera-overlay-caption.json") << R"({"active": true})";
    }
    providerSource_ = NSObject::alloc<VeltCameraExtensionProviderSource>(nullptr);
    CMIOExtensionProvider::startServiceWithProvider(providerSource_->provider);
    deviceSource_ =
        std::dynamic_pointer_cast<VeltCameraExtensionDeviceSource>(platform_.host().deviceSource());
    // The manual clock stands still, so a camera frame stays fresh.
    if (camera)
      deliver(samples != SampleFormat::none ? samplesCameraFrame(camera->first, camera->second, samples)
                                            : cameraFrame(camera->first, camera->second));
    auto attributes = std::make_shared<CFDictionary>();
    attributes->entries = {{std::string(kCVPixelBufferWidthKey), int32_t(1280)},
                           {std::string(kCVPixelBufferHeightKey), int32_t(720)},
                           {std::string(kCVPixelBufferPixelFormatTypeKey),
                            uint32_t(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)}};
    CVPixelBufferPoolCreate(nullptr, attributes, &pool_);
  }
  ~RenderFixture() {
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(dataHome_);
  }

  // A camera frame, as the capture hands it on.
  void deliver(CMSampleBufferRef frame) {
    deviceSource_->captureOutput(*output_, frame, output_->connection());
  }

  // A consumer holds the last kInFlight frames, so the pool hands out kInFlight + 1 buffers in turn.
  void render() {
    CVPixelBufferRef buffer;
    CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool_, nullptr, &buffer);
    deviceSource_->render(buffer);
    held_.push_back(std::move(buffer));
    if (held_.size() > kInFlight) held_.pop_front();
  }

 private:
  fs::path dataHome_;
  velt::platform::testing::ManualPlatform platform_;
  std::shared_ptr<VeltCameraExtensionProviderSource> providerSource_;
  std::shared_ptr<VeltCameraExtensionDeviceSource> deviceSource_;
  std::shared_ptr<AVCaptureVideoDataOutput> output_ = NSObject::alloc<AVCaptureVideoDataOutput>();
  static constexpr size_t kInFlight = 3;
  CVPixelBufferPoolRef pool_;
  std::deque<CVPixelBufferRef> held_;
};

void renderFrames(benchmark::State& state, bool withCaption, std::optional<std::pair<size_t, size_t>> camera,
                  SampleFormat samples = SampleFormat::none) {
  RenderFixture fixture(withCaption, camera, samples);
  for (auto _ : state) fixture.render();
}

// Frames with the camera and the caption, each after something untimed.
void renderFramesAfter(benchmark::State& state, std::pair<size_t, size_t> camera,
                       const std::function<void()>& between, SampleFormat samples = SampleFormat::none,
                       bool strip = false) {
  RenderFixture fixture(true, camera, samples, strip);
  for (auto _ : state) {
    state.PauseTiming();
    between();
    state.ResumeTiming();
    fixture.render();
  }
}

// A frame every 33 ms, as a stream draws them: the camera frame was written on another core and
// other processes ran since the last, so less of what it touches is cached. How much less depends on
// what else the machine runs.
void renderFramesPaced(benchmark::State& state, std::pair<size_t, size_t> camera) {
  renderFramesAfter(state, camera, [] { usleep(33'000); });
}

// A frame after 64 MB of other memory was written, more than most last-level caches hold: what the
// frame touches comes from memory on every run, the worst a stream meets. Only memory shared with
// the rest of the machine moves its figure, far less than cache contents move the paced one.
void renderFramesCold(benchmark::State& state, std::pair<size_t, size_t> camera,
                      SampleFormat samples = SampleFormat::none, bool strip = false) {
  std::vector<uint8_t> other(size_t(64) << 20);
  renderFramesAfter(
      state, camera,
      [&other] {
        for (size_t i = 0; i < other.size(); i += 64) ++other[i];
        benchmark::DoNotOptimize(other.data());
      },
      samples, strip);
}

// A YUY2 camera as the capture takes its frames: each converted from a camera's buffer into a pooled
// buffer on another core, with the samples left in that core's cache, and handed on.
class CaptureThread {
 public:
  CaptureThread(RenderFixture& fixture, uint32_t width, uint32_t height)
      : fixture_(fixture),
        layout_{
            velt::platform::CameraPixelFormat::yuy2, width, height,
            velt::platform::CameraFrameLayout::packedStride(velt::platform::CameraPixelFormat::yuy2, width)},
        frame_(size_t(layout_.stride) * height) {
    for (size_t at = 0; at < frame_.size(); at += 4)
      frame_[at] = frame_[at + 2] = uint8_t(60 + at / 4 % 128), frame_[at + 1] = 120, frame_[at + 3] = 130;
    auto attributes = std::make_shared<CFDictionary>();
    attributes->entries = {{std::string(kCVPixelBufferWidthKey), int32_t(width)},
                           {std::string(kCVPixelBufferHeightKey), int32_t(height)},
                           {std::string(kCVPixelBufferPixelFormatTypeKey), kCVPixelFormatType_32BGRA},
                           {std::string(kVeltPixelBufferKeepsSamplesKey), int32_t(SampleFormat::yuy2)}};
    CVPixelBufferPoolCreate(nullptr, attributes, &pool_);
    thread_ = std::thread([this] { run(); });
  }
  ~CaptureThread() {
    stopping_ = true;
    start_.release();
    thread_.join();
  }

  // Takes one frame, returning when it is handed on.
  void capture() {
    start_.release();
    done_.acquire();
  }
  // The CPU time the frames took to take, in seconds.
  double cpuSeconds() const { return cpuSeconds_; }

 private:
  void run() {
    moveToAnotherCpu();
    velt::platform::FrameConverter converter;
    while (true) {
      start_.acquire();
      if (stopping_) return;
      const double started = threadCpuSeconds();
      CVPixelBufferRef buffer;
      CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool_, nullptr, &buffer);
      converter.convert(layout_, frame_.data(), frame_.size(), *buffer);
      fixture_.deliver(std::make_shared<CMSampleBuffer>(
          buffer, nullptr, CMSampleTimingInfo{kCMTimeInvalid, kCMTimeInvalid, kCMTimeInvalid}));
      cpuSeconds_ += threadCpuSeconds() - started;
      done_.release();
    }
  }

  // Any CPU but the one the benchmark runs on, whatever mask it was started with.
  static void moveToAnotherCpu() {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 2) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (long cpu = 0; cpu < cpus; ++cpu)
      if (cpu != sched_getcpu()) CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  }

  static double threadCpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
  }

  RenderFixture& fixture_;
  velt::platform::CameraFrameLayout layout_;
  std::vector<uint8_t> frame_;
  CVPixelBufferPoolRef pool_;
  std::binary_semaphore start_{0}, done_{0};
  bool stopping_ = false;  // set before the last release of start_
  double cpuSeconds_ = 0;  // written by the thread before each release of done_
  std::thread thread_;
};

void render_background(benchmark::State& state) { renderFrames(state, false, std::nullopt); }
void render_background_caption(benchmark::State& state) { renderFrames(state, true, std::nullopt); }
void render_camera640_caption(benchmark::State& state) { renderFrames(state, true, std::pair{640, 480}); }
void render_camera1280_caption(benchmark::State& state) { renderFrames(state, true, std::pair{1280, 720}); }
void render_camera1920_caption(benchmark::State& state) { renderFrames(state, true, std::pair{1920, 1080}); }
void render_camera640_caption_paced(benchmark::State& state) { renderFramesPaced(state, {640, 480}); }
void render_camera1920_caption_paced(benchmark::State& state) { renderFramesPaced(state, {1920, 1080}); }
void render_camera640_caption_cold(benchmark::State& state) { renderFramesCold(state, {640, 480}); }
// A YUY2 camera's frames, drawn from its samples.
void render_camera640yuy2_caption(benchmark::State& state) {
  renderFrames(state, true, std::pair{640, 480}, SampleFormat::yuy2);
}
void render_camera640yuy2_caption_cold(benchmark::State& state) {
  renderFramesCold(state, {640, 480}, SampleFormat::yuy2);
}
// As a live stream draws with a caption's backdrop (scripts/measure-cpu's): every row of the strip
// blended, its over form read from memory.
void render_camera640yuy2_strip_cold(benchmark::State& state) {
  renderFramesCold(state, {640, 480}, SampleFormat::yuy2, true);
}
// As scripts/measure-cpu's stream draws: a frame every 33 ms with a caption's backdrop, each after
// the capture took a new camera frame on another core.
void render_camera640yuy2_strip_live(benchmark::State& state) {
  RenderFixture fixture(true, std::nullopt, SampleFormat::none, true);
  CaptureThread capture(fixture, 640, 480);
  for (auto _ : state) {
    state.PauseTiming();
    usleep(33'000);
    capture.capture();
    state.ResumeTiming();
    fixture.render();
  }
  state.counters["capture_ms"] = capture.cpuSeconds() * 1e3 / double(state.iterations());
}
void render_camera1280yuy2_caption(benchmark::State& state) {
  renderFrames(state, true, std::pair{1280, 720}, SampleFormat::yuy2);
}
// A JPEG camera's decoded frames at the target's size.
void render_camera1280jpeg_caption(benchmark::State& state) {
  renderFrames(state, true, std::pair{1280, 720}, SampleFormat::nv12FullRange);
}
// A 640x480 MJPG webcam's, enlarged to fill the target.
void render_camera640jpeg_caption(benchmark::State& state) {
  renderFrames(state, true, std::pair{640, 480}, SampleFormat::nv12FullRange);
}
// A 1080p webcam's, which sends JPEG at that size: its decoded frames reduced into the target.
void render_camera1920jpeg_caption(benchmark::State& state) {
  renderFrames(state, true, std::pair{1920, 1080}, SampleFormat::nv12FullRange);
}
void render_camera1280jpeg_caption_cold(benchmark::State& state) {
  renderFramesCold(state, {1280, 720}, SampleFormat::nv12FullRange);
}
void render_camera1920_caption_cold(benchmark::State& state) { renderFramesCold(state, {1920, 1080}); }
void render_camera1920jpeg_caption_cold(benchmark::State& state) {
  renderFramesCold(state, {1920, 1080}, SampleFormat::nv12FullRange);
}

BENCHMARK(render_background)->Unit(benchmark::kMillisecond);
BENCHMARK(render_background_caption)->Unit(benchmark::kMillisecond);
BENCHMARK(render_camera640_caption)->Unit(benchmark::kMillisecond);
BENCHMARK(render_camera1280_caption)->Unit(benchmark::kMillisecond);
BENCHMARK(render_camera1920_caption)->Unit(benchmark::kMillisecond);
BENCHMARK(render_camera640_caption_paced)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(render_camera1920_caption_paced)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(render_camera640_caption_cold)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(render_camera640yuy2_caption)->Unit(benchmark::kMillisecond);
BENCHMARK(render_camera640yuy2_caption_cold)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(render_camera640yuy2_strip_cold)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(render_camera640yuy2_strip_live)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(render_camera1280yuy2_caption)->Unit(benchmark::kMillisecond);
BENCHMARK(render_camera640jpeg_caption)->Unit(benchmark::kMillisecond);
BENCHMARK(render_camera1280jpeg_caption)->Unit(benchmark::kMillisecond);
BENCHMARK(render_camera1920jpeg_caption)->Unit(benchmark::kMillisecond);
BENCHMARK(render_camera1280jpeg_caption_cold)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(render_camera1920_caption_cold)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(render_camera1920jpeg_caption_cold)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
