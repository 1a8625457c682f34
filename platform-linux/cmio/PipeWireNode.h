// One stream of the provider published as a PipeWire output node (Video/Source) that drives itself.
#pragma once

#include <pipewire/pipewire.h>

#include <memory>

#include "platform-linux/cmio/PipeWireFrameOutlet.h"
#include "platform-linux/cmio/PipeWireObjects.h"
#include "platform-linux/cmio/PipeWireOutputStream.h"
#include "platform-linux/cmio/PipeWireVideoParams.h"

namespace velt::platform::pw {

// Thread-bound: PipeWire's loop thread, or a thread holding the loop lock.
// Created and destroyed with the thread-loop lock held, never inside one of its own callbacks;
// its callbacks run on the loop thread with the lock held. Every field: the loop lock.
class StreamNode {
 public:
  // Told on the loop thread, loop lock held.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void streamingChanged(StreamNode& node, bool streaming) = 0;
    virtual void nodeLost() = 0;  // the node left the graph on its own: the daemon is gone
  };

  // A connected node attached to the outlet; nullptr when PipeWire refused it.
  static std::unique_ptr<StreamNode> publish(pw_core* core, const NodeDescription& description,
                                             FrameOutlet& outlet, Observer& observer);
  ~StreamNode();  // detaches the outlet (waiting for a frame drawn into a buffer), then destroys the stream

  StreamNode(const StreamNode&) = delete;
  StreamNode& operator=(const StreamNode&) = delete;

  const NodeDescription& description() const { return description_; }
  bool streaming() const { return streaming_; }

 private:
  StreamNode(UniqueStream stream, const NodeDescription& description, FrameOutlet& outlet,
             Observer& observer);
  bool connect();
  void stateChanged(pw_stream_state old, pw_stream_state state, const char* error);
  void formatChanged(const spa_pod* format);

  static const pw_stream_events kEvents;

  const NodeDescription& description_;  // borrowed from the service, which outlives the node
  FrameOutlet& outlet_;
  Observer& observer_;
  UniqueStream stream_;
  PipeWireOutputStream output_;  // the outlet's view of stream_
  spa_hook listener_{};
  bool streaming_ = false;  // the last state reported was STREAMING
};

}  // namespace velt::platform::pw
