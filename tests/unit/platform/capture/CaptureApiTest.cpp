// The capture API on fake cameras: discovery, access, opening, and a session's run from start to
// release, with frames reaching the delegate only on its queue.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform-linux/testing/ManualPlatform.h"
#include "platform/AVFoundation.h"
#include "platform/QuartzCore.h"

namespace velt::platform {
namespace {

using testing::BgraColor;
using testing::FakeCamera;

// Fake cameras feed the capture API, and a recording delegate notes what comes out. The fixture's
// runSession wires camera, input, session and output together and starts them; a delivered frame
// then waits on the delegate's queue until the test runs the manual runtime. That separation lets
// a test look at the moment between capture and delivery, or stop the session inside it. The other
// tests cover the steps before a run: discovery, access and opening a device.
struct Frame {
  size_t width, height;
  FourCharCode format;
  BgraColor firstPixel;
  double seconds;
  CMFormatDescriptionRef description;
};

class RecordingDelegate final : public AVCaptureVideoDataOutputSampleBufferDelegate {
 public:
  // Plain values are copied out, so the checks do not depend on the sample living on. The format
  // description is kept as a reference, because a later check compares its identity between two
  // frames.
  void captureOutput(AVCaptureOutput&, const CMSampleBufferRef& sample, AVCaptureConnection&) override {
    const auto& buffer = sample->imageBuffer();
    const uint8_t* pixel = buffer->plane(0).baseAddress;
    frames.push_back({buffer->width(),
                      buffer->height(),
                      buffer->pixelFormatType(),
                      {pixel[0], pixel[1], pixel[2], pixel[3]},
                      CMTimeGetSeconds(sample->timing().presentationTimeStamp),
                      sample->formatDescription()});
  }
  std::vector<Frame> frames;
};

const std::vector<AVCaptureDeviceType> kAllTypes = {AVCaptureDeviceTypeBuiltInWideAngleCamera,
                                                    AVCaptureDeviceTypeExternal,
                                                    AVCaptureDeviceTypeContinuityCamera};

class CaptureApiTest : public ::testing::Test {
 protected:
  // Names come back in the order discovery lists the devices, and the tests compare that order
  // too.
  std::vector<std::string> discoveredNames(const std::vector<AVCaptureDeviceType>& types) {
    std::vector<std::string> names;
    auto discovery = AVCaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
        types, AVMediaTypeVideo, AVCaptureDevicePosition::unspecified);
    for (const auto& device : discovery->devices()) names.push_back(device->localizedName());
    return names;
  }

  // A session running the camera into the delegate on `queue`.
  std::shared_ptr<AVCaptureSession> runSession(FakeCamera& camera) {
    // The preset, input and output go in between begin and commit, and startRunning comes last,
    // since a session without an input or an output with a queue does not start. The caller has to
    // hold the returned session: dropping it stops the camera.
    auto session = NSObject::alloc<AVCaptureSession>();
    session->beginConfiguration();
    session->setSessionPreset(AVCaptureSessionPreset1280x720);
    std::optional<NSError> error;
    auto input = AVCaptureDeviceInput::deviceInputWithDevice(camera.device(), error);
    EXPECT_TRUE(input && !error);
    EXPECT_TRUE(session->canAddInput(input));
    session->addInput(input);
    auto output = NSObject::alloc<AVCaptureVideoDataOutput>();
    output->setSampleBufferDelegate(delegate, queue);
    EXPECT_TRUE(session->canAddOutput(output));
    session->addOutput(output);
    session->commitConfiguration();
    session->startRunning();
    return session;
  }

  // Declared first, so it is constructed before the queue and delegate and destroyed after them.
  // The reference below points into it.
  testing::ManualPlatform platform;
  testing::FakeCameras& cameras = platform.cameras();
  std::shared_ptr<DispatchQueue> queue =
      std::make_shared<DispatchQueue>("camera frames", DispatchQoS::userInitiated);
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(CaptureApiTest, DiscoversTheCamerasOfTheAskedTypesInOrderAndRecordsTheAsking) {
  cameras.add("Front", kAVCaptureDeviceTransportTypeBuiltIn, AVCaptureDeviceTypeBuiltInWideAngleCamera);
  cameras.add("Webcam", kAVCaptureDeviceTransportTypeUSB, AVCaptureDeviceTypeExternal);
  cameras.add("Velt Camera", kAVCaptureDeviceTransportTypeVirtual, AVCaptureDeviceTypeExternal);
  cameras.add("Phone", kAVCaptureDeviceTransportTypeUnknown, AVCaptureDeviceTypeContinuityCamera);
  struct Case {
    std::vector<AVCaptureDeviceType> types;
    std::vector<std::string> names;
  } cases[] = {
      {kAllTypes, {"Front", "Webcam", "Velt Camera", "Phone"}},
      {{AVCaptureDeviceTypeExternal}, {"Webcam", "Velt Camera"}},
      {{AVCaptureDeviceTypeContinuityCamera, AVCaptureDeviceTypeBuiltInWideAngleCamera}, {"Front", "Phone"}},
      {{}, {}},
  };
  // The third case asks for the continuity type before the built-in one and still gets Front
  // before Phone: results follow the order in which cameras were added, not the order of the
  // types. An empty list of types finds nothing.
  for (const auto& c : cases) EXPECT_EQ(discoveredNames(c.types), c.names);
  // The request with no types is recorded as well, so four cases give four records.
  ASSERT_EQ(cameras.discoveries().size(), std::size(cases));
  // The record keeps the types in the order asked, unlike the results.
  EXPECT_EQ(cameras.discoveries()[2], cases[2].types);

  // Indexes count from zero in the order added, so this is Webcam.
  cameras.camera(1).vanish();
  EXPECT_EQ(discoveredNames(kAllTypes), (std::vector<std::string>{"Front", "Velt Camera", "Phone"}));
}

TEST_F(CaptureApiTest, AnswersAccessAndVersionAsTheTestSets) {
  EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo),
            AVAuthorizationStatusAuthorized);
  cameras.setAuthorizationStatus(AVAuthorizationStatusDenied);
  EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusDenied);

  std::vector<bool> answers;
  AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo,
                                             [&](bool granted) { answers.push_back(granted); });
  EXPECT_EQ(cameras.accessRequestCount(), 1u);
  EXPECT_TRUE(answers.empty());  // never from inside the request
  // The handler runs here, once the test answers, and not during the request.
  cameras.answerAccessRequests(true);
  EXPECT_EQ(answers, std::vector<bool>{true});

  auto& info = NSProcessInfo::processInfo();
  // The fake starts out as 14.0.0: asking for the same version is true, asking for one patch more
  // is false.
  EXPECT_TRUE(info.isOperatingSystemAtLeastVersion({14, 0, 0}));
  EXPECT_FALSE(info.isOperatingSystemAtLeastVersion({14, 0, 1}));
  cameras.setOperatingSystemVersion({13, 6, 0});
  EXPECT_FALSE(info.isOperatingSystemAtLeastVersion({14, 0, 0}));
  // 13.6.0 satisfies 13.5.9 because the minor number decides before the patch is looked at.
  EXPECT_TRUE(info.isOperatingSystemAtLeastVersion({13, 5, 9}));
}

TEST_F(CaptureApiTest, ReportsWhyACameraCannotBeOpened) {
  FakeCamera& gone = cameras.add("Gone");
  FakeCamera& busy = cameras.add("Busy");
  // Taken while the camera is still present, as a caller would hold a device that is then
  // unplugged.
  auto goneDevice = gone.device();
  gone.vanish();
  busy.refuseInput("The camera is in use by another application.");
  struct Case {
    AVCaptureDeviceRef device;
    std::string description;
  } cases[] = {
      {goneDevice, "The camera “Gone” is no longer connected."},
      {busy.device(), "The camera is in use by another application."},
  };
  for (const auto& c : cases) {
    std::optional<NSError> error;
    EXPECT_EQ(AVCaptureDeviceInput::deviceInputWithDevice(c.device, error), nullptr);
    // Fatal, because the next line dereferences the error.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription, c.description);
  }
  // Refused attempts must not count as opened inputs.
  EXPECT_EQ(gone.inputsOpened() + busy.inputsOpened(), 0);
}

TEST_F(CaptureApiTest, DeliversTheCamerasFramesOnTheDelegateQueueWhileRunning) {
  FakeCamera& camera = cameras.add("Webcam");
  camera.setFrame(1280, 720, {10, 200, 30, 0xff});
  auto session = runSession(camera);
  EXPECT_TRUE(camera.running());
  EXPECT_EQ(camera.lastPreset(), AVCaptureSessionPreset1280x720);
  ASSERT_EQ(cameras.sessions().size(), 1u);
  EXPECT_TRUE(cameras.sessions()[0]->input() && cameras.sessions()[0]->output());

  ASSERT_TRUE(camera.deliverFrame());
  EXPECT_TRUE(delegate->frames.empty());  // only on its queue
  // This both runs the queued delivery and moves the clock on by one second.
  platform.runtime().advanceBy(1'000'000'000);
  ASSERT_EQ(delegate->frames.size(), 1u);
  const Frame& frame = delegate->frames[0];
  EXPECT_EQ(frame.width, 1280u);
  EXPECT_EQ(frame.height, 720u);
  EXPECT_EQ(frame.format, kCVPixelFormatType_32BGRA);
  EXPECT_EQ(frame.firstPixel, (BgraColor{10, 200, 30, 0xff}));
  // The stamp is the time of capture, not of delivery: the frame was made before the one-second
  // advance, so it reads one second behind the present clock.
  EXPECT_DOUBLE_EQ(frame.seconds, CACurrentMediaTime() - 1.0);
  // Frames of one size share their description rather than each making one.
  ASSERT_TRUE(camera.deliverFrame());
  platform.runtime().runUntilIdle();
  ASSERT_EQ(delegate->frames.size(), 2u);
  EXPECT_EQ(delegate->frames[1].description, delegate->frames[0].description);

  camera.setStalled(true);
  // A stalled camera yields no frame though its session has not been stopped, and it resumes
  // without a restart.
  EXPECT_FALSE(camera.deliverFrame());
  camera.setStalled(false);
  EXPECT_TRUE(camera.deliverFrame());
  session->stopRunning();  // the frame already queued must not arrive
  platform.runtime().runUntilIdle();
  EXPECT_EQ(delegate->frames.size(), 2u);
  EXPECT_FALSE(camera.running());
  EXPECT_FALSE(camera.deliverFrame());
}

TEST_F(CaptureApiTest, ReleasingTheSessionStopsTheCamera) {
  FakeCamera& camera = cameras.add("Webcam");
  auto session = runSession(camera);
  ASSERT_TRUE(camera.running());
  // This drops the test's reference to the session. The fake's list of sessions does not keep it
  // alive, or the list would not be empty below.
  session.reset();
  EXPECT_FALSE(camera.running());
  EXPECT_TRUE(cameras.sessions().empty());
}

TEST_F(CaptureApiTest, RunsOnlyWithAnInputAndAnOutputThatHasAQueue) {
  FakeCamera& camera = cameras.add("Webcam");
  std::optional<NSError> error;
  auto input = AVCaptureDeviceInput::deviceInputWithDevice(camera.device(), error);
  auto output = NSObject::alloc<AVCaptureVideoDataOutput>();

  auto session = NSObject::alloc<AVCaptureSession>();
  session->addInput(input);
  // Starting too early is quietly ignored and does no lasting harm: the same session starts
  // further down, once the missing pieces are there.
  session->startRunning();  // no output
  EXPECT_FALSE(session->isRunning());
  session->addOutput(output);
  session->startRunning();  // no delegate queue
  EXPECT_FALSE(session->isRunning());
  output->setSampleBufferDelegate(delegate, queue);
  session->startRunning();
  EXPECT_TRUE(session->isRunning());
  // No preset was set on this session, so this is the default.
  EXPECT_EQ(camera.lastPreset(), AVCaptureSessionPresetHigh);
  EXPECT_FALSE(session->canAddInput(input));  // one input, added while idle
  EXPECT_FALSE(session->canSetSessionPreset("AVCaptureSessionPreset3840x2160"));
}

TEST(CaptureClockTest, MediaTimeFollowsTheInstalledClock) {
  testing::ManualPlatform platform;
  const double start = CACurrentMediaTime();
  // The runtime counts in nanoseconds and media time in seconds, so 1'500'000'000 becomes 1.5.
  platform.runtime().advanceBy(1'500'000'000);
  EXPECT_DOUBLE_EQ(CACurrentMediaTime() - start, 1.5);
}

}  // namespace
}  // namespace velt::platform
