// velt-test-camera DESCRIPTION 0xAARRGGBB [KEY=VALUE...]
//
// A webcam stand-in for the integration tests: a Video/Source node that drives itself at 30 fps
// with frames of one colour, YUY2 640x480 in BT.601 video range, until SIGINT or SIGTERM. The
// extra properties go into the node's. GStreamer's pipewiresink served before, but after a
// consumer left it sometimes stopped sending for good; a stream of our own takes its buffers
// back whenever PipeWire renegotiates them.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// YUY2 packs two pixels into four bytes, hence two bytes a pixel: a row is 640 * 2 = 1280 bytes
// and a frame 1280 * 480 = 614400.
constexpr uint32_t kWidth = 640, kHeight = 480, kStride = kWidth * 2;
constexpr uint32_t kFrameBytes = kStride * kHeight;

// The state that every callback receives as its object pointer. It lives in main and outlasts the
// stream and the loop; the callbacks run on that one loop, so nothing here needs a lock.
struct Camera {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  std::array<uint8_t, 4> yuyv{};  // Y Cb Y Cr of the colour
  // Written by onStateChanged and read by onFrameTimer, which triggers frames only while it is
  // true.
  bool streaming = false;
};

// Adding a half before the cast cuts off the fraction rounds to nearest: 90.2 becomes 90.7, then
// 90. Clamping comes before the cast because converting an out of range double is undefined.
uint8_t clampByte(double value) { return uint8_t(std::clamp(value + 0.5, 0.0, 255.0)); }

// Alpha is ignored. Luma spans 16 to 235 and chroma 16 to 240 around 128. Pure red, 0xffff0000,
// has y = 0.299, so luma is 16 + 65.5, stored as 81, Cb is 128 - 37.8, stored as 90, and Cr is 128
// + 112 = 240: the bytes are 81, 90, 81, 240.
std::array<uint8_t, 4> bt601VideoRangeYuyv(uint32_t argb) {
  const double r = ((argb >> 16) & 0xff) / 255.0, g = ((argb >> 8) & 0xff) / 255.0, b = (argb & 0xff) / 255.0;
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const uint8_t luma = clampByte(16 + 219 * y);
  return {luma, clampByte(128 + 224 * (b - y) / 1.772), luma, clampByte(128 + 224 * (r - y) / 1.402)};
}

void fill(Camera& camera) {
  pw_buffer* buffer = pw_stream_dequeue_buffer(camera.stream);
  if (!buffer) return;  // every buffer is with a consumer: this frame is skipped
  spa_data& data = buffer->buffer->datas[0];
  // A buffer that is not mapped or is too small for a whole frame is left unfilled, so the loop
  // below never writes past its end.
  if (data.data && data.maxsize >= kFrameBytes) {
    auto* bytes = static_cast<uint8_t*>(data.data);
    for (uint32_t i = 0; i < kFrameBytes; i += 4) std::memcpy(bytes + i, camera.yuyv.data(), 4);
    data.chunk->offset = 0;
    data.chunk->stride = int32_t(kStride);
    data.chunk->size = kFrameBytes;
  }
  // Reached for unfilled buffers too: a buffer dequeued and not queued again would be lost to the
  // stream, and after a few of them none would be left to dequeue.
  pw_stream_queue_buffer(camera.stream, buffer);
}

// Any state but streaming, a pause or an error included, clears the flag and so silences the timer
// until streaming resumes.
void onStateChanged(void* object, pw_stream_state, pw_stream_state state, const char* error) {
  auto& camera = *static_cast<Camera*>(object);
  if (state == PW_STREAM_STATE_ERROR) std::fprintf(stderr, "test camera: %s\n", error);
  camera.streaming = state == PW_STREAM_STATE_STREAMING;
}

// Answers an agreed format with the buffers it needs. A null param means the format was cleared,
// which calls for no buffers.
void onParamChanged(void* object, uint32_t id, const spa_pod* param) {
  auto& camera = *static_cast<Camera*>(object);
  if (id != SPA_PARAM_Format || !param) return;
  uint8_t memory[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof memory);
  // Asks for 4 buffers, accepting 2 to 8, each with one block holding a whole frame. The data
  // types are a bit mask, hence the shifts. The pod is built inside memory on this stack frame, so
  // it has to be handed over before the function returns.
  const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(int(kFrameBytes)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(int(kStride)),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  pw_stream_update_params(camera.stream, &buffers, 1);
}

void onProcess(void* object) { fill(*static_cast<Camera*>(object)); }

// As the stream drives the graph, nothing else asks it for frames: each trigger starts a cycle,
// and that cycle leads to onProcess. The timer itself keeps running between consumers.
void onFrameTimer(void* object, uint64_t) {
  auto& camera = *static_cast<Camera*>(object);
  if (camera.streaming) pw_stream_trigger_process(camera.stream);
}

// Only makes pw_main_loop_run return, so the teardown happens in main and not inside a callback.
void onEndSignal(void* object, int) { pw_main_loop_quit(static_cast<Camera*>(object)->loop); }

// The returned pod lies in the builder's memory, which must outlive its use in pw_stream_connect.
const spa_pod* enumFormat(spa_pod_builder& builder) {
  spa_video_info_raw info{};
  info.format = SPA_VIDEO_FORMAT_YUY2;
  info.size = SPA_RECTANGLE(kWidth, kHeight);
  info.framerate = SPA_FRACTION(30, 1);
  return spa_format_video_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace

// Exits with 2 on missing arguments, 1 when the stream cannot connect and 0 after a signal.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: velt-test-camera DESCRIPTION 0xAARRGGBB [KEY=VALUE...]\n");
    return 2;
  }
  pw_init(&argc, &argv);
  Camera camera;
  // Base 16 accepts the 0x prefix. Text that is not a number yields 0, which is black.
  camera.yuyv = bt601VideoRangeYuyv(uint32_t(std::strtoul(argv[2], nullptr, 16)));
  camera.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(camera.loop);
  // The loop delivers these signals as ordinary callbacks, so the handler is not bound by the
  // limits of an asynchronous signal handler.
  pw_loop_add_signal(loop, SIGINT, onEndSignal, &camera);
  pw_loop_add_signal(loop, SIGTERM, onEndSignal, &camera);
  spa_source* frameTimer = pw_loop_add_timer(loop, onFrameTimer, &camera);
  // The first expiry is 1 ns because a zero time would disarm the timer. The interval is 33333333
  // ns, and false makes both relative to now. Expiries before the stream is streaming do nothing.
  timespec first{0, 1}, interval{0, 1'000'000'000 / 30};
  pw_loop_update_timer(loop, frameTimer, &first, &interval, false);

  pw_properties* properties = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE,
                                                "Camera", PW_KEY_NODE_DESCRIPTION, argv[1], nullptr);
  // Splits at the first equals sign, so "a=b=c" sets a to "b=c"; an argument without one is
  // skipped. This has to come before the stream is created, which takes ownership of the
  // properties.
  for (int i = 3; i < argc; ++i) {
    const std::string pair = argv[i];
    const size_t equals = pair.find('=');
    if (equals != std::string::npos)
      pw_properties_set(properties, pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str());
  }
  // Static because the stream keeps the pointer to this table rather than a copy. Events not set
  // here stay null and are not called.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = onStateChanged;
    e.param_changed = onParamChanged;
    e.process = onProcess;
    return e;
  }();
  camera.stream = pw_stream_new_simple(loop, "velt-test-camera", properties, &events, &camera);

  uint8_t memory[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(memory, sizeof memory);
  const spa_pod* params[] = {enumFormat(builder)};
  // The mapping flag is what gives fill a pointer to write through. Success here only means the
  // request was made; format and buffers are negotiated once the loop runs.
  const int connected =
      pw_stream_connect(camera.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  if (connected < 0) {
    std::fprintf(stderr, "test camera: cannot connect: %s\n", spa_strerror(connected));
    return 1;
  }
  pw_main_loop_run(camera.loop);
  // The stream goes before the loop it was created on, and the library is shut down last.
  pw_stream_destroy(camera.stream);
  pw_main_loop_destroy(camera.loop);
  pw_deinit();
  return 0;
}
