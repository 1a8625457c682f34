// The PipeWire capture backend against the private daemons, with GStreamer camera nodes as the
// real peers: discovery and classification, frames of the camera's colour, and a camera that dies.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "IntegrationSupport.h"
#include "platform-linux/foundation/Mutex.h"
#include "platform/AVFoundation.h"

namespace velt::integration {
namespace {

// GStreamer nodes of known colours play the cameras, and the tests reach them through the capture
// API: find a device by name, open a session on it, wait for frames. Discovery and delivery happen
// asynchronously, so the tests poll with time limits. Frames are delivered on queue_, where the
// recorder reduces each one to a few values under its lock for the test thread to read. The
// fixture owns queue and recorder, so both outlive a session held in a test body.
const std::vector<AVCaptureDeviceType> kAllTypes = {AVCaptureDeviceTypeBuiltInWideAngleCamera,
                                                    AVCaptureDeviceTypeExternal,
                                                    AVCaptureDeviceTypeContinuityCamera};

struct Colour {
  int red, green, blue;
};

// Each call makes a new discovery session, which lets callers poll for a camera to appear or
// vanish. The first device with the name wins; null means there is none.
AVCaptureDeviceRef findCamera(const std::string& name) {
  auto discovery = AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
      kAllTypes, AVMediaTypeVideo, AVCaptureDevicePosition::unspecified);
  for (const auto& device : discovery->devices())
    if (device->localizedName() == name) return device;
  return nullptr;
}

AVCaptureDeviceRef waitForCamera(const std::string& name) {
  AVCaptureDeviceRef found;
  // The assignment inside the condition keeps the device from the successful poll; after a timeout
  // found holds the null of the last one.
  waitUntil([&] { return (found = findCamera(name)) != nullptr; }, 10s);
  return found;
}

// Counts frames and keeps the size, format and centre colour of the last. Thread-safe.
class FrameRecorder final : public AVCaptureVideoDataOutputSampleBufferDelegate {
 public:
  void captureOutput(AVCaptureOutput&, const CMSampleBufferRef& sample, AVCaptureConnection&) override {
    const auto& buffer = sample->imageBuffer();
    const auto& plane = buffer->plane(0);
    // Assumes 4 bytes per pixel. In a 640x480 frame this is row 240, byte 320 * 4 = 1280; stepping
    // by bytesPerRow allows for padding at the row ends.
    const uint8_t* centre = plane.baseAddress + plane.height / 2 * plane.bytesPerRow + plane.width / 2 * 4;
    platform::MutexLocker guard(lock_);
    ++count_;
    width_ = buffer->width();
    height_ = buffer->height();
    format_ = buffer->pixelFormatType();
    // BGRA stores blue first, so red is byte 2 and blue is byte 0.
    centre_ = {centre[2], centre[1], centre[0]};
    // Once set it stays set, so a single red frame is noticed even if later frames replace it in
    // centre_. The limit on green keeps white and yellow from counting as red.
    sawRed_ = sawRed_ || (centre[2] > 200 && centre[1] < 60);
  }

  size_t count() {
    platform::MutexLocker guard(lock_);
    return count_;
  }
  std::tuple<size_t, size_t, FourCharCode, Colour> last() {
    // All four values are copied under one lock, so they describe the same frame.
    platform::MutexLocker guard(lock_);
    return {width_, height_, format_, centre_};
  }
  bool sawRed() {
    platform::MutexLocker guard(lock_);
    return sawRed_;
  }

 private:
  platform::Mutex lock_;
  size_t count_ VELT_GUARDED_BY(lock_) = 0;
  size_t width_ VELT_GUARDED_BY(lock_) = 0;
  size_t height_ VELT_GUARDED_BY(lock_) = 0;
  FourCharCode format_ VELT_GUARDED_BY(lock_) = 0;
  Colour centre_ VELT_GUARDED_BY(lock_) = {};
  bool sawRed_ VELT_GUARDED_BY(lock_) = false;
};

class CameraCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    requirePrivatePipeWire();
    dir_ = freshTestDir();
  }

  // Starts capturing from the device into recorder_. When the input cannot be opened, it records a
  // test failure and returns null. The caller keeps the returned session for as long as it wants
  // frames.
  std::shared_ptr<AVCaptureSession> capture(const AVCaptureDeviceRef& device) {
    std::optional<NSError> error;
    auto input = AVCaptureDeviceInput::deviceInputWithDevice(device, error);
    EXPECT_TRUE(input) << (error ? error->localizedDescription : "");
    if (!input) return nullptr;
    auto output = NSObject::alloc<AVCaptureVideoDataOutput>();
    // The delegate is set before the session starts, so the first frames are counted too.
    output->setSampleBufferDelegate(recorder_, queue_);
    auto session = NSObject::alloc<AVCaptureSession>();
    session->setSessionPreset(AVCaptureSessionPreset1280x720);
    session->addInput(input);
    session->addOutput(output);
    session->startRunning();
    return session;
  }

  std::filesystem::path dir_;
  std::shared_ptr<DispatchQueue> queue_ =
      std::make_shared<DispatchQueue>("camera frames", DispatchQoS::userInitiated);
  std::shared_ptr<FrameRecorder> recorder_ = std::make_shared<FrameRecorder>();
};

TEST_F(CameraCaptureTest, ClassifiesAnApplicationCameraAsRealAndAVirtualNodeAsVirtual) {
  if (HasFatalFailure() || IsSkipped()) return;
  // The handles must stay in scope: resetting one kills its camera process, as the last test does
  // on purpose.
  auto real = startCameraNode(dir_, "Test Camera", 0xff00ff00);
  auto virtualCamera = startCameraNode(dir_, "Test Virtual Camera", 0xff0000ff, {"node.virtual=true"});
  struct Case {
    std::string name;
    int32_t transport;
    AVCaptureDeviceType type;
  } cases[] = {
      {"Test Camera", kAVCaptureDeviceTransportTypeUnknown, AVCaptureDeviceTypeContinuityCamera},
      {"Test Virtual Camera", kAVCaptureDeviceTransportTypeVirtual, AVCaptureDeviceTypeExternal},
  };
  for (const auto& c : cases) {
    auto device = waitForCamera(c.name);
    ASSERT_TRUE(device) << c.name << " was never discovered";
    EXPECT_EQ(device->transportType(), c.transport) << c.name;
    EXPECT_EQ(device->deviceType(), c.type) << c.name;
    EXPECT_FALSE(device->uniqueID().empty());
  }
}

TEST_F(CameraCaptureTest, DeliversBgraFramesOfTheCamerasColour) {
  if (HasFatalFailure() || IsSkipped()) return;
  auto camera = startCameraNode(dir_, "Test Camera", 0xff00ff00);
  auto device = waitForCamera("Test Camera");
  ASSERT_TRUE(device);
  auto session = capture(device);
  // Waiting for several frames shows a running stream, not just one buffer that got through.
  ASSERT_TRUE(waitUntil([&] { return recorder_->count() >= 5; }, 10s)) << "frames: " << recorder_->count();
  auto [width, height, format, centre] = recorder_->last();
  // The session preset asks for 1280x720, yet the frames are expected at 640x480.
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  EXPECT_EQ(format, kCVPixelFormatType_32BGRA);
  // Through video-range YUY2 and back: within a few levels of pure green.
  EXPECT_LE(centre.red, 6);
  EXPECT_GE(centre.green, 248);
  EXPECT_LE(centre.blue, 6);
}

TEST_F(CameraCaptureTest, StopsDeliveringWhenTheCameraDiesAndNeverMovesToAnother) {
  if (HasFatalFailure() || IsSkipped()) return;
  // This camera is red and the captured one green, so sawRed can tell whether frames ever came
  // from the wrong one.
  auto other = startCameraNode(dir_, "Other Camera", 0xffff0000);
  auto camera = startCameraNode(dir_, "Test Camera", 0xff00ff00);
  auto device = waitForCamera("Test Camera");
  // Both cameras must be discovered before capture starts; otherwise there would be no second
  // camera to move to and the test would prove nothing.
  ASSERT_TRUE(device && waitForCamera("Other Camera"));
  auto session = capture(device);
  ASSERT_TRUE(waitUntil([&] { return recorder_->count() >= 3; }, 10s));

  camera.reset();  // SIGKILL to its process group
  // Waiting until the camera has left discovery means its loss has been noticed before the frame
  // count is taken.
  ASSERT_TRUE(waitUntil([] { return !findCamera("Test Camera"); }, 10s));
  const size_t afterDeath = recorder_->count();
  // Two seconds is sixty frames of the other camera, were the stream moved to it.
  waitUntil([] { return false; }, 2s);
  // One extra frame is allowed, as it may already have been on its way to the recorder when the
  // count was read.
  EXPECT_LE(recorder_->count(), afterDeath + 1);
  EXPECT_FALSE(recorder_->sawRed());
  // Losing its camera ends the frames but leaves the session running.
  EXPECT_TRUE(session->isRunning());
}

}  // namespace
}  // namespace velt::integration
