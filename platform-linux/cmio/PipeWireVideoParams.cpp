// Builds a node's params by hand: spa_format_video_raw_build crashes when max_framerate is set, and
// we want the colour range and matrix in the format.
#include "platform-linux/cmio/PipeWireVideoParams.h"

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/param/video/raw.h>
#include <spa/pod/pod.h>

namespace velt::platform::pw {

const spa_pod* buildEnumFormat(spa_pod_builder& builder, const VideoFormat& format) {
  const spa_rectangle size = SPA_RECTANGLE(format.width, format.height);
  const spa_fraction framerate = SPA_FRACTION(format.framerateNumerator, format.framerateDenominator);
  // The renderer writes BT.601 video range (libyuv); consumers that read colorimetry must agree.
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_NV12), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&framerate),
      SPA_FORMAT_VIDEO_colorRange, SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235), SPA_FORMAT_VIDEO_colorMatrix,
      SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601)));
}

const spa_pod* buildBuffers(spa_pod_builder& builder, const VideoFormat& format) {
  const int dataTypes = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd);
  // One block, Y then CbCr: pipewiresrc adds no video meta, so the layout must be the default one.
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, int(kMaxBuffers)), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(int(format.frameSize())), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(int(format.stride())), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(dataTypes)));
}

const spa_pod* buildMetaHeader(spa_pod_builder& builder) {
  // Without the header, consumers get no timestamps.
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header)))));
}

}  // namespace velt::platform::pw
