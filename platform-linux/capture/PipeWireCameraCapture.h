// One camera node captured through a PipeWire input stream, each frame converted in the buffer it
// arrived in.
#pragma once

#include <pipewire/pipewire.h>

#include <memory>
#include <optional>
#include <string>

#include "platform-linux/capture/CaptureBackend.h"
#include "platform-linux/capture/FrameConversion.h"
#include "platform-linux/capture/FrameHandoff.h"
#include "platform-linux/capture/PipeWireCaptureLoop.h"

namespace velt::platform::pw {

// Thread-bound: started, stopped and destroyed by its session's thread, which takes the loop lock;
// the stream's callbacks run on the loop thread with the lock held. Every field except the
// constants: the loop lock.
//
// The stream stays on its node: when the camera goes away it just delivers nothing more, and it is
// never moved to another camera (least of all our own).
class PipeWireCameraCapture final : public CameraCapture {
 public:
  // serial: the node's object.serial; name: for the log.
  PipeWireCameraCapture(CaptureLoop& loop, std::string serial, std::string name);
  ~PipeWireCameraCapture() override;

  void start(CaptureRequest request) override;
  void stop() override;

 private:
  bool connect(AVCaptureSessionPreset preset);
  void stateChanged(pw_stream_state state, const char* error);
  void formatChanged(const spa_pod* format);
  void process();
  void convert(const spa_buffer& buffer);

  static const pw_stream_events kEvents;

  CaptureLoop& loop_;
  const std::string serial_;
  const std::string name_;
  UniqueCore core_;
  UniqueStream stream_;  // after core_: destroyed before it
  spa_hook listener_{};
  std::optional<CameraFrameLayout> format_;  // negotiated and convertible
  std::shared_ptr<FrameHandoff> handoff_;    // while running
  bool goneLogged_ = false;
};

}  // namespace velt::platform::pw
