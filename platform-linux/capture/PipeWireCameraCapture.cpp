// Captures a camera node: offers what webcams give, checks what was negotiated, and converts the
// newest frame of each cycle straight from its mapped buffer on the capture context's data thread,
// where the frame arrives (not the output node's thread, and never the frame timer's): the capture
// loop's thread is not woken for it.
#include "platform-linux/capture/PipeWireCameraCapture.h"

#include <spa/param/format-utils.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform-linux/dispatch/Runtime.h"
#include "platform/OSLog.h"

namespace velt::platform::pw {
namespace {

struct OfferedFormat {
  uint32_t spaFormat;  // SPA_VIDEO_FORMAT_*; unused for MJPG
  CameraPixelFormat format;
};

// Cheapest conversions first; MJPG last, as decoding costs the most.
constexpr OfferedFormat kOffered[] = {
    {SPA_VIDEO_FORMAT_YUY2, CameraPixelFormat::yuy2}, {SPA_VIDEO_FORMAT_NV12, CameraPixelFormat::nv12},
    {SPA_VIDEO_FORMAT_I420, CameraPixelFormat::i420}, {SPA_VIDEO_FORMAT_BGRx, CameraPixelFormat::bgrx},
    {SPA_VIDEO_FORMAT_BGRA, CameraPixelFormat::bgra}, {SPA_VIDEO_FORMAT_RGBx, CameraPixelFormat::rgbx},
    {SPA_VIDEO_FORMAT_RGBA, CameraPixelFormat::rgba}, {SPA_VIDEO_FORMAT_UNKNOWN, CameraPixelFormat::mjpg},
};

// An exact size entry asks for at least 15 fps, so that a camera's slow full-size YUV mode loses
// to its 30 fps MJPG one.
const spa_pod* buildOffer(spa_pod_builder& builder, const OfferedFormat& offer, bool exact720p,
                          bool prefer720p) {
  const spa_rectangle hd = SPA_RECTANGLE(1280, 720);
  const spa_rectangle fallback = prefer720p ? hd : SPA_RECTANGLE(640, 480);
  const spa_rectangle smallest = SPA_RECTANGLE(1, 1);
  const spa_rectangle largest = SPA_RECTANGLE(8192, 8192);
  const spa_fraction rate = SPA_FRACTION(30, 1);
  const spa_fraction slowest = SPA_FRACTION(exact720p ? 15u : 0u, 1);
  const spa_fraction fastest = SPA_FRACTION(240, 1);
  const bool mjpg = offer.format == CameraPixelFormat::mjpg;
  spa_pod_frame frame;
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                      SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(mjpg ? SPA_MEDIA_SUBTYPE_mjpg : SPA_MEDIA_SUBTYPE_raw), 0);
  if (!mjpg) spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_format, SPA_POD_Id(offer.spaFormat), 0);
  if (exact720p)
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&hd), 0);
  else
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                        SPA_POD_CHOICE_RANGE_Rectangle(&fallback, &smallest, &largest), 0);
  spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest), 0);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

// PipeWire takes the first of our entries the camera can meet, so exact 1280x720 entries go first
// when that size is wanted; ranges follow.
std::vector<const spa_pod*> buildOffers(spa_pod_builder& builder, bool prefer720p) {
  std::vector<const spa_pod*> offers;
  if (prefer720p)
    for (const auto& offer : kOffered) offers.push_back(buildOffer(builder, offer, true, true));
  for (const auto& offer : kOffered) offers.push_back(buildOffer(builder, offer, false, prefer720p));
  return offers;
}

const spa_pod* buildBuffers(spa_pod_builder& builder) {
  // MAP_BUFFERS maps MemFd; DmaBuf would arrive unmapped.
  const int dataTypes = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd);
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes)));
}

// The camera frame layout of a negotiated format; none when we cannot convert it.
std::optional<CameraFrameLayout> layoutOf(const spa_pod* format) {
  uint32_t mediaType = 0, mediaSubtype = 0;
  if (spa_format_parse(format, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video)
    return std::nullopt;
  CameraFrameLayout layout;
  if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
    spa_video_info_mjpg info{};
    if (spa_format_video_mjpg_parse(format, &info) < 0) return std::nullopt;
    layout = {CameraPixelFormat::mjpg, info.size.width, info.size.height, 0};
  } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(format, &info) < 0) return std::nullopt;
    auto offered = std::find_if(std::begin(kOffered), std::end(kOffered), [&](const auto& offer) {
      return offer.format != CameraPixelFormat::mjpg && offer.spaFormat == info.format;
    });
    if (offered == std::end(kOffered)) return std::nullopt;
    layout = {offered->format, info.size.width, info.size.height, 0};
  } else {
    return std::nullopt;
  }
  if (layout.width == 0 || layout.height == 0) return std::nullopt;
  layout.stride = CameraFrameLayout::packedStride(layout.format, layout.width);
  return layout;
}

}  // namespace

const pw_stream_events PipeWireCameraCapture::kEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = [](void* capture, pw_stream_state, pw_stream_state state, const char* error) {
    static_cast<PipeWireCameraCapture*>(capture)->stateChanged(state, error);
  };
  events.param_changed = [](void* capture, uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format) static_cast<PipeWireCameraCapture*>(capture)->formatChanged(param);
  };
  events.process = [](void* capture) { static_cast<PipeWireCameraCapture*>(capture)->process(); };
  return events;
}();

PipeWireCameraCapture::PipeWireCameraCapture(CaptureLoop& loop, std::string serial, std::string name)
    : loop_(loop), serial_(std::move(serial)), name_(std::move(name)) {
  loop_.attach(*this);
}

PipeWireCameraCapture::~PipeWireCameraCapture() {
  StreamLoopLock lock(loop_.loopLock());
  stop();
  loop_.detach(*this);
}

void PipeWireCameraCapture::start(CaptureRequest request) {
  StreamLoopLock lock(loop_.loopLock());
  if (stream_) return;
  handoff_ = std::make_shared<FrameHandoff>(std::move(request.queue), std::move(request.deliver), name_);
  goneLogged_ = false;
  if (!connect(request.preset)) {
    os_log_error(OS_LOG_DEFAULT, "PipeWire: cannot capture camera %{public}@", name_);
    stop();
  }
}

void PipeWireCameraCapture::stop() {
  StreamLoopLock lock(loop_.loopLock());
  // A stream exists only while the context does, and with it the data loop. The data thread lets
  // go of the stream and the handoff before either goes.
  if (stream_) showDataThread({});
  if (handoff_) handoff_->close();
  handoff_.reset();
  if (stream_) spa_hook_remove(&listener_);
  stream_.reset();
  core_.reset();
}

bool PipeWireCameraCapture::connect(AVCaptureSessionPreset preset) {
  if (!loop_.context()) return false;  // the loop was stopped at exit
  core_.reset(pw_context_connect(loop_.context(), nullptr, 0));
  if (!core_) return false;
  // dont-reconnect: when the camera goes, the stream must not be moved to another Video/Source.
  stream_.reset(
      pw_stream_new(core_.get(), "Velt Camera capture",
                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                      PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, serial_.c_str(),
                                      PW_KEY_NODE_DONT_RECONNECT, "true", nullptr)));
  if (!stream_) return false;
  showDataThread({stream_.get(), std::nullopt, nullptr});
  pw_stream_add_listener(stream_.get(), &listener_, &kEvents, this);
  uint8_t memory[8192];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof(memory));
  auto offers = buildOffers(builder, preset == AVCaptureSessionPreset1280x720);
  return pw_stream_connect(stream_.get(), PW_DIRECTION_INPUT, PW_ID_ANY,
                           pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                           PW_STREAM_FLAG_DONT_RECONNECT | PW_STREAM_FLAG_RT_PROCESS),
                           offers.data(), uint32_t(offers.size())) >= 0;
}

void PipeWireCameraCapture::stateChanged(pw_stream_state state, const char* error) {
  loop_.loopLock().heldByCaller();
  if (state != PW_STREAM_STATE_UNCONNECTED && state != PW_STREAM_STATE_ERROR) return;
  // The stream is destroyed by stop(), never here inside its own callback.
  showDataThread({stream_.get(), std::nullopt, nullptr});
  if (std::exchange(goneLogged_, true)) return;
  os_log_error(OS_LOG_DEFAULT, "PipeWire: camera %{public}@ went away: %{public}@", name_,
               error ? error : "disconnected");
}

void PipeWireCameraCapture::formatChanged(const spa_pod* format) {
  loop_.loopLock().heldByCaller();
  showDataThread({stream_.get(), std::nullopt, nullptr});
  if (!format) return;
  // A camera that is already streaming imposes its format, offered or not.
  const std::optional<CameraFrameLayout> layout = layoutOf(format);
  if (!layout) {
    os_log_error(OS_LOG_DEFAULT, "PipeWire: camera %{public}@ delivers a format we cannot convert", name_);
    return;
  }
  os_log_info(OS_LOG_DEFAULT, "PipeWire: capturing camera %{public}@ as %{public}@ %dx%d", name_,
              name(layout->format), layout->width, layout->height);
  showDataThread({stream_.get(), layout, handoff_.get()});
  uint8_t memory[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof(memory));
  const spa_pod* params[] = {buildBuffers(builder)};
  pw_stream_update_params(stream_.get(), params, 1);
}

void PipeWireCameraCapture::showDataThread(DataView view) {
  struct Change {
    PipeWireCameraCapture* capture;
    DataView view;
  } change{this, view};
  // Blocking, so that change outlives the call, and a stream or handoff taken away is no longer
  // used once this returns. The data thread never takes the loop lock, so waiting for it while
  // holding the lock cannot deadlock.
  pw_loop_invoke(
      loop_.dataLoop(),
      [](spa_loop*, bool, uint32_t, const void*, size_t, void* data) {
        const auto& next = *static_cast<const Change*>(data);
        next.capture->dataView_ = next.view;
        return 0;
      },
      0, nullptr, 0, true, &change);
}

// On the data thread. Keeps only the newest buffer of the cycle; the others go straight back.
void PipeWireCameraCapture::process() {
  pw_stream* stream = dataView_.stream;
  if (!stream) return;
  pw_buffer* newest = nullptr;
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream)) {
    if (newest) pw_stream_queue_buffer(stream, newest);
    newest = buffer;
  }
  if (!newest) return;
  if (dataView_.layout) convert(dataView_, *newest->buffer);
  pw_stream_queue_buffer(stream, newest);
}

void PipeWireCameraCapture::convert(const DataView& view, const spa_buffer& buffer) {
  if (buffer.n_datas == 0) return;
  const spa_data& data = buffer.datas[0];
  if (!data.data || !data.chunk) return;
  const uint32_t offset = std::min(data.chunk->offset, data.maxsize);
  const uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
  CameraFrameLayout layout = *view.layout;
  if (layout.format != CameraPixelFormat::mjpg && data.chunk->stride > 0)
    layout.stride = uint32_t(data.chunk->stride);
  view.handoff->convert(layout, static_cast<const uint8_t*>(data.data) + offset, size,
                        runtime().nowNanoseconds());
}

}  // namespace velt::platform::pw
