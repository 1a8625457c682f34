// The overlay store: finds the host's files in the shared container, reloads them on the change
// notification and hands each frame the current caption image.
#include <mutex>

#include "VeltCameraExtensionProvider.h"
#include "platform/ImageIO.h"

namespace {

// Keeps the caption image in step with the host's files. A reload, at construction and on each
// change notification, reads the state file, loads the image only for an active state, and swaps
// both in under the lock. The frame timer's snapshot then takes the image, or nothing once the
// state is inactive or too old.
constexpr std::string_view kHostBundleIdentifier = VELT_HOST_BUNDLE_IDENTIFIER;
constexpr std::string_view kAppGroupIdentifier = VELT_APP_GROUP_IDENTIFIER;
constexpr double kStaleAfterSeconds = 600.0;

std::string changeNotificationName() {
  return std::string(kHostBundleIdentifier) + ".cameraOverlay.didChange";
}

void overlayDidChange(CFNotificationCenterRef, void* observer, std::string_view, const void*,
                      CFDictionaryRef) {
  if (!observer) return;
  // The store unregisters before it goes, so it outlives every call made for it.
  static_cast<OverlayStore*>(observer)->reload();
}

}  // namespace

OverlayStore::OverlayStore() {
  // Loads before registering, so no callback can run a second reload alongside this one.
  reload();
  CFNotificationCenterAddObserver(CFNotificationCenterGetDarwinNotifyCenter(), this, overlayDidChange,
                                  changeNotificationName(), nullptr,
                                  CFNotificationSuspensionBehaviorDeliverImmediately);
}

OverlayStore::~OverlayStore() {
  // Returns only when no callback for this store is still running. The lock must not be held here,
  // because reload takes it and the two would wait on each other.
  CFNotificationCenterRemoveObserver(CFNotificationCenterGetDarwinNotifyCenter(), this,
                                     changeNotificationName(), nullptr);
}

std::optional<NSURL> OverlayStore::containerURL() {
  return NSFileManager::defaultManager().containerURLForSecurityApplicationGroupIdentifier(
      kAppGroupIdentifier);
}

std::optional<NSURL> OverlayStore::fileURL() {
  auto container = containerURL();
  if (!container) return std::nullopt;
  return container->URLByAppendingPathComponent(stateFileName);
}

std::optional<NSURL> OverlayStore::imageURL() {
  auto container = containerURL();
  if (!container) return std::nullopt;
  return container->URLByAppendingPathComponent(imageFileName);
}

void OverlayStore::reload() {
  auto file = fileURL();
  if (!file) return;
  auto data = NSData::dataWithContentsOfURL(*file);
  if (!data) return;
  auto state = CameraOverlayStateFile::decode(*data);
  if (!state) return;
  // Loaded before the lock is taken, so a frame never waits for the disk. The returns above leave
  // the previous state and image in place; an inactive state gets this far and clears the image.
  CGImageRef image = state->active ? loadOverlayImage() : nullptr;

  std::lock_guard guard(lock);
  current = state;
  overlayImage = std::move(image);
}

CGImageRef OverlayStore::loadOverlayImage() {
  auto image = imageURL();
  if (!image) return nullptr;
  CGImageSourceRef source = CGImageSourceCreateWithURL(*image, nullptr);
  if (!source) return nullptr;
  return CGImageSourceCreateImageAtIndex(source, 0, nullptr);
}

CGImageRef OverlayStore::snapshot() {
  std::lock_guard guard(lock);
  if (!current || !current->active) return nullptr;
  if (isStale(*current)) {
    // Clearing both frees the image and lets later frames leave at the first check until a reload
    // brings a new state.
    current.reset();
    overlayImage = nullptr;
    return nullptr;
  }
  return overlayImage;
}

bool OverlayStore::isStale(const CameraOverlayStateFile& state) {
  if (!state.updatedAt) return false;
  // Strictly greater: a stamp of 1000 still counts at 1600 and is stale just after. A stamp ahead
  // of the clock gives a negative age and counts as fresh.
  return NSDate::date().timeIntervalSince1970() - *state.updatedAt > kStaleAfterSeconds;
}
