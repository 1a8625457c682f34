// One camera node captured through a PipeWire input stream, each frame converted in the buffer it
// arrived in, on PipeWire's data thread.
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
// the stream's callbacks run on the loop thread with the lock held, except process(), which runs
// on the capture context's data thread (rt-process) and takes no lock. Every field except the
// constants and dataView_: the loop lock, which the compiler checks. dataView_ belongs to the data thread:
// the loop side replaces it only by a blocking pw_loop_invoke onto the data loop, with the loop lock held.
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
  bool connect(AVCaptureSessionPreset preset) VELT_REQUIRES(loop_.loopLock());
  void stateChanged(pw_stream_state state, const char* error);
  void formatChanged(const spa_pod* format);
  void process();

  // What the data thread works with: the stream whose buffers it takes and gives back, and, while
  // the negotiated format is convertible, its layout and handoff_ (which outlives the view).
  struct DataView {
    pw_stream* stream = nullptr;
    std::optional<CameraFrameLayout> layout;
    FrameHandoff* handoff = nullptr;
  };
  // Gives the data thread its next view and returns once it has it; the loop lock held.
  void showDataThread(DataView view) VELT_REQUIRES(loop_.loopLock());
  static void convert(const DataView& view, const spa_buffer& buffer);

  static const pw_stream_events kEvents;

  CaptureLoop& loop_;
  const std::string serial_;
  const std::string name_;
  UniqueCore core_ VELT_GUARDED_BY(loop_.loopLock());
  UniqueStream stream_ VELT_GUARDED_BY(loop_.loopLock());  // after core_: destroyed before it
  spa_hook listener_ VELT_GUARDED_BY(loop_.loopLock()){};
  std::shared_ptr<FrameHandoff> handoff_ VELT_GUARDED_BY(loop_.loopLock());  // while running
  bool goneLogged_ VELT_GUARDED_BY(loop_.loopLock()) = false;
  DataView dataView_;  // data thread
};

}  // namespace velt::platform::pw
