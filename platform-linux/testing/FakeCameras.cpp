// Fake cameras and the fake capture backend.
#include "platform-linux/testing/FakeCameras.h"

#include <utility>

#include "platform-linux/dispatch/Runtime.h"

namespace velt::platform::testing {

// The opened camera; it borrows the camera, which the backend keeps for the test's lifetime.
class FakeCamera::Capture final : public CameraCapture {
 public:
  explicit Capture(FakeCamera& camera) : camera_(camera) {}
  // Dropping an opened camera without calling stop() still clears the camera's running request.
  ~Capture() override { stop(); }
  void start(CaptureRequest request) override {
    started_ = true;
    camera_.started(std::move(request));
  }
  void stop() override {
    // The flag lets only a capture that was started, and not yet stopped, reach the camera.
    // Without it, destroying a second capture that never started would clear the request of the
    // one still running.
    if (std::exchange(started_, false)) camera_.stopped();
  }

 private:
  FakeCamera& camera_;
  bool started_ = false;
};

FakeCamera::FakeCamera(std::string uniqueID, std::string name, int32_t transportType,
                       AVCaptureDeviceType deviceType)
    : uniqueID_(std::move(uniqueID)),
      name_(std::move(name)),
      transportType_(transportType),
      deviceType_(deviceType) {}

// Makes a new device object on each call, so callers match devices by uniqueID, as
// FakeCameras::open does, not by reference.
AVCaptureDeviceRef FakeCamera::device() const {
  return NSObject::alloc<AVCaptureDevice>(uniqueID_, name_, transportType_, deviceType_);
}

void FakeCamera::setFrame(uint32_t width, uint32_t height, BgraColor color) {
  width_ = width;
  height_ = height;
  color_ = color;
}

bool FakeCamera::deliverFrame() {
  if (!running_ || stalled_ || vanished_) return false;
  CVPixelBufferRef buffer;
  if (CVPixelBufferCreate(width_, height_, kCVPixelFormatType_32BGRA, nullptr, &buffer) != kCVReturnSuccess)
    return false;
  const CVPixelBuffer::Plane& plane = buffer->plane(0);
  // Rows are stepped by bytesPerRow, which may exceed the pixels' own bytes: 640 pixels take 2560,
  // and any padding after them stays unwritten.
  for (size_t row = 0; row < plane.height; ++row) {
    uint8_t* pixel = plane.baseAddress + row * plane.bytesPerRow;
    for (size_t column = 0; column < plane.width; ++column, pixel += 4) {
      pixel[0] = color_.blue;
      pixel[1] = color_.green;
      pixel[2] = color_.red;
      pixel[3] = color_.alpha;
    }
  }
  const uint64_t now = runtime().nowNanoseconds();
  // The work owns copies of the callback and the buffer reference, so it stays valid if a stop
  // resets running_ before the test runs the queue. The time is read at posting; advancing the
  // clock before delivery doesn't change it.
  running_->queue->async([deliver = running_->deliver, buffer, now] { deliver(buffer, now); });
  return true;
}

std::unique_ptr<CameraCapture> FakeCamera::open(std::optional<NSError>& error) {
  // Checked before the refusal, so a camera that has both vanished and been told to refuse reports
  // not connected. Neither failure counts as an opened input.
  if (vanished_) {
    error =
        captureError(kCaptureErrorDeviceNotConnected, "The camera “" + name_ + "” is no longer connected.");
    return nullptr;
  }
  if (refusal_) {
    error = captureError(kCaptureErrorDeviceCannotBeOpened, *refusal_);
    return nullptr;
  }
  ++inputsOpened_;
  return std::make_unique<Capture>(*this);
}

void FakeCamera::started(CaptureRequest request) {
  // Copied before the request is moved away, and kept apart from running_ so that the preset can
  // still be read after a stop.
  lastPreset_ = request.preset;
  running_ = std::make_unique<CaptureRequest>(std::move(request));
}

FakeCamera& FakeCameras::add(std::string name, int32_t transportType, AVCaptureDeviceType deviceType) {
  // Numbered from 1: the first camera is fake-camera-1. Vanishing only sets a flag and leaves the
  // camera in the list, so the size never shrinks and no number is reused.
  auto uniqueID = "fake-camera-" + std::to_string(cameras_.size() + 1);
  cameras_.push_back(
      std::make_unique<FakeCamera>(std::move(uniqueID), std::move(name), transportType, deviceType));
  return *cameras_.back();
}

void FakeCameras::answerAccessRequests(bool granted) {
  // The list is emptied before the first handler runs, so a handler that requests access again
  // waits for the next answer instead of changing the list being walked. The authorization status
  // is not touched; the test sets it separately.
  for (auto& handler : std::exchange(waitingHandlers_, {})) handler(granted);
}

std::vector<std::shared_ptr<AVCaptureSession>> FakeCameras::sessions() const {
  std::vector<std::shared_ptr<AVCaptureSession>> alive;
  // Expired entries are skipped, not erased. The returned pointers own their sessions, which
  // therefore live at least as long as the caller keeps the result.
  for (const auto& session : sessions_)
    if (auto strong = session.lock()) alive.push_back(std::move(strong));
  return alive;
}

std::vector<AVCaptureDeviceRef> FakeCameras::discover(const std::vector<AVCaptureDeviceType>& types) {
  // The types are only recorded: they don't filter the result, which holds each camera that hasn't
  // vanished, in the order added.
  discoveries_.push_back(types);
  std::vector<AVCaptureDeviceRef> devices;
  for (const auto& camera : cameras_)
    if (!camera->vanished()) devices.push_back(camera->device());
  return devices;
}

std::unique_ptr<CameraCapture> FakeCameras::open(const AVCaptureDevice& device,
                                                 std::optional<NSError>& error) {
  // A vanished camera is still found here and reports its own error; the error below is for a
  // device whose ID matches no camera in the list.
  for (const auto& camera : cameras_)
    if (camera->uniqueID() == device.uniqueID()) return camera->open(error);
  error = captureError(kCaptureErrorDeviceNotConnected,
                       "The camera “" + device.localizedName() + "” is no longer connected.");
  return nullptr;
}

void FakeCameras::requestAccess(std::function<void(bool)> completionHandler) {
  ++accessRequests_;
  waitingHandlers_.push_back(std::move(completionHandler));
}

void FakeCameras::sessionCreated(std::weak_ptr<AVCaptureSession> session) {
  sessions_.push_back(std::move(session));
}

CVPixelBufferRef keptSamplesBuffer(uint32_t width, uint32_t height, CVPixelBuffer::SampleFormat format) {
  auto attributes = std::make_shared<CFDictionary>();
  attributes->entries = {{std::string(kCVPixelBufferWidthKey), int32_t(width)},
                         {std::string(kCVPixelBufferHeightKey), int32_t(height)},
                         {std::string(kCVPixelBufferPixelFormatTypeKey), kCVPixelFormatType_32BGRA},
                         {std::string(kVeltPixelBufferKeepsSamplesKey), int32_t(format)}};
  CVPixelBufferPoolRef pool;
  CVPixelBufferRef buffer;
  // The buffer is requested only once the pool exists; failure of either step gives null.
  if (CVPixelBufferPoolCreate(nullptr, attributes, &pool) != kCVReturnSuccess ||
      CVPixelBufferPoolCreatePixelBufferWithAuxAttributes(pool, nullptr, &buffer) != kCVReturnSuccess)
    return nullptr;
  return buffer;
}

}  // namespace velt::platform::testing
