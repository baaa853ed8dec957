// One listed window (or windowless application) with its accessibility element and its owner.
#pragma once

#include "core/WindowSnapshot.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <memory>
#include <vector>

namespace velmora {

// Made only by the window scan and never changed afterwards, so any thread may keep and read an
// entry after a newer list has replaced it.
struct WindowEntry {
    WindowSnapshot snapshot;
    // The window's element; for a windowless entry, the application's element.
    AXElement element;
    std::shared_ptr<RunningApplication> app;
};

using WindowEntries = std::vector<std::shared_ptr<const WindowEntry>>;

// The application an application object is part of, as snapshots name it.
inline AppIdentity appIdentity(const RunningApplication& app) {
    return AppIdentity::of(app.applicationKey().value_or(""), app.processIdentifier());
}

} // namespace velmora
