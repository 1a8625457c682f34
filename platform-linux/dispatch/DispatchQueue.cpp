// Serial queues on the installed runtime.
#include "platform-linux/dispatch/Runtime.h"
#include "platform/Dispatch.h"

using velt::platform::runtime;

DispatchTime DispatchTime::now() { return {runtime().nowNanoseconds()}; }

DispatchQueue::DispatchQueue(std::string label, DispatchQoS qos)
    : label_(std::move(label)), qos_(qos), executor_(runtime().makeSerialExecutor(label_, qos)) {}

DispatchQueue::~DispatchQueue() { executor_->shutdown(); }

// On the system runtime, work posted after the shutdown or the close is discarded without running,
// and the caller gets no sign of it.
void DispatchQueue::async(DispatchWork work) { executor_->post(std::move(work)); }
