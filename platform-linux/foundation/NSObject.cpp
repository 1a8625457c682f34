// Object allocation: hands each new object the weak reference to itself that alloc prepared.
#include <utility>

#include "platform/Foundation.h"

thread_local std::weak_ptr<NSObject::Allocation> NSObject::allocationInProgress_;

NSObject::NSObject() : weakThis_(std::exchange(allocationInProgress_, {})) {
  if (weakThis_.expired()) fatalError("NSObject: objects are made with NSObject::alloc");
}
