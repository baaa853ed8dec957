// Building the window inventory from scratch, and the deep scan's walk and result step.
#include "app/windows/WindowScan.h"

#include "app/windows/AXHelpers.h"
#include "app/windows/PrivateAPI.h"
#include "core/WindowOrdering.h"
#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <thread>

namespace velmora::WindowScan {

namespace {

// Messaging timeouts: an application that does not answer within them counts as busy.
constexpr double applicationTimeout = 0.25;
// In seconds, for the one role request that tests a remembered element. scanApp() raises the limit
// to applicationTimeout before it reads the attributes.
constexpr double knownElementTimeout = 0.1;

// Windows missing from an application's list are looked for only from this size on.
constexpr double recoveryMinSide = 100;

// Most of a scan's time is spent waiting for other applications to answer, so more readers than
// cores help when several applications are slow.
constexpr std::size_t maxReaders = 8;

// The size rides along with the others: one request per window instead of two.
const std::vector<std::string> windowAttributes {
    "AXRole", "AXSubrole", "AXTitle", "AXMinimized", "AXFullScreen", "AXSize"};

// Does nothing for a null element or without an accessibility interface, so scanApp() can call it
// unchecked.
void setTimeout(const AXElement& element, double seconds) {
    const auto& accessibility = Platform::current().accessibility;
    if (accessibility && element)
        accessibility->setMessagingTimeout(element, seconds);
}

template<typename T> std::optional<T> slotAs(const std::optional<AXValue>& slot) {
    if (!slot)
        return std::nullopt;
    if (const auto* value = std::get_if<T>(&*slot))
        return *value;
    return std::nullopt;
}

// Runs body(0) ..< body(count), several at a time, and returns when all have run.
template<typename Body> void concurrentLoop(std::size_t count, const Body& body) {
    std::atomic<std::size_t> next {0};
    const auto work = [&] {
        // Taking and advancing the counter is one atomic step, so each index goes to exactly one
        // thread. A slow body holds up only its own thread while the others take the remaining
        // indices.
        for (std::size_t index = next++; index < count; index = next++)
            body(index);
    };
    // Declared after `next` and `work`, so the threads are joined before what they refer to is
    // destroyed. An exception that leaves the body in a helper thread would end the program.
    std::vector<std::jthread> helpers;
    // Counting starts at 1 because the calling thread reads too: 3 items start 2 helpers, 20 items
    // start 7, and 0 or 1 item starts none.
    for (std::size_t reader = 1; reader < std::min(count, maxReaders); ++reader)
        helpers.emplace_back(work);
    work();
}

// Each number in idsByPID is also a key of byID; scan() relies on this when it looks windows up
// with at(). Both are filled together in readServerWindows().
struct ServerWindows {
    std::map<std::uint32_t, ServerWindow> byID;
    // Owner → its windows in window-server order.
    std::map<std::int32_t, std::vector<std::uint32_t>> idsByPID;
};

// Decides which windows count as existing for the whole scan: a number left out here also loses
// its focus tick and its remembered element at the end of scan().
ServerWindows readServerWindows(const std::set<std::int32_t>& pids) {
    ServerWindows windows;
    const auto& server = Platform::current().windowServer;
    if (!server)
        return windows;
    // Smaller windows are not kept from the window server's list (tool tips, slivers).
    const Size minimum = Platform::current().minimumWindowSize;
    for (const auto& info : server->windowList(WindowListOption::all)) {
        // A window without a known layer or owner is treated like one of another layer or process
        // and left out.
        if (!info.layer || *info.layer != 0 || !info.ownerPid || !pids.contains(*info.ownerPid))
            continue;
        const Rect frame = info.bounds.value_or(Rect {});
        // Written as a negated "at least" so that a size that is not a number is rejected too,
        // which a plain "less than" would let through.
        if (!(frame.size.width >= minimum.width && frame.size.height >= minimum.height))
            continue;
        // A window whose alpha is not reported is kept; only a known alpha of zero or less drops
        // it.
        if (info.alpha && *info.alpha <= 0)
            continue;
        // The Spaces are asked per window, so this comes after the filters to save requests for
        // windows that would be dropped.
        windows.byID.insert_or_assign(info.number,
            ServerWindow {
                info.number, *info.ownerPid, frame.size, frame, info.name, PrivateAPI::spaces(info.number)});
        windows.idsByPID[*info.ownerPid].push_back(info.number);
    }
    return windows;
}

// Position among the on-screen windows of the normal layer, front to back, of every application.
std::map<std::uint32_t, std::int64_t> readStacking() {
    std::map<std::uint32_t, std::int64_t> stacking;
    const auto& server = Platform::current().windowServer;
    if (!server)
        return stacking;
    for (const auto& info : server->windowList(WindowListOption::onScreenOnly)) {
        if (!info.layer || *info.layer != 0)
            continue;
        // Taken before the insertion, so numbering starts at 0 for the front window: 41, 17 and 30
        // from front to back get 0, 1 and 2. The windows are not filtered by process or size, so
        // the positions of listed windows may have gaps.
        const auto position = static_cast<std::int64_t>(stacking.size());
        stacking[info.number] = position;
    }
    return stacking;
}

std::string displayName(const RunningApplication& app) {
    if (auto name = app.localizedName())
        return *name;
    if (auto bundleID = app.bundleIdentifier())
        return *bundleID;
    return "App";
}

// What one scan knows about the desktop as a whole.
struct Desktop {
    // All three are references, so the values must outlive this object; in scan() they are locals
    // declared just before it.
    const ServerWindows& server;
    const std::map<std::uint32_t, std::int64_t>& stacking;
    const SpaceLayout& layout;
};

// Gathered once per application in scan() and shared by all its rows, so the rows cannot disagree
// about the name or the hidden state.
struct AppFacts {
    std::int32_t pid;
    std::string appKey;
    std::optional<std::string> bundleID;
    std::string name;
    bool isHidden;
};

WindowSnapshot windowSnapshot(const ScannedWindow& window, const AppFacts& app, const Desktop& desktop) {
    // The window may be unknown to the window server's filtered list. The snapshot then has no
    // frame, no fallback title and no Spaces, and only the accessibility values fill it.
    const auto serverWindow = desktop.server.byID.find(window.id);
    const ServerWindow* server = serverWindow == desktop.server.byID.end() ? nullptr : &serverWindow->second;
    const auto stacked = desktop.stacking.find(window.id);
    const bool isOnScreen = stacked != desktop.stacking.end();
    const bool hasSpaces = server && !server->spaces.empty();

    WindowSnapshot snapshot {
        .id = window.id,
        .pid = app.pid,
        .bundleID = app.bundleID,
        .appKey = app.appKey,
        .appName = app.name,
        .title = window.title,
        .isMinimized = window.isMinimized,
        .isFullscreen = window.isFullscreen,
        .isAppHidden = app.isHidden,
        .zIndex = isOnScreen ? stacked->second : WindowSnapshot::offScreenZIndex,
        .frame = server ? std::optional(server->frame) : std::nullopt,
        .canMinimize = window.canMinimize,
    };
    // The element's own title wins; the window server's name only fills in for an empty one.
    if (snapshot.title.empty() && server && server->name)
        snapshot.title = *server->name;
    if (desktop.layout.isAvailable && hasSpaces) {
        // One shared Space is enough: a window on Spaces 5 and 9 is on the current one when 9 is
        // shown on any display.
        snapshot.isOnCurrentSpace = std::ranges::any_of(server->spaces,
            [&](std::uint64_t space) { return desktop.layout.currentSpaces.contains(space); });
    } else {
        // Without Space data, being on screen is the best sign. Minimized windows and those of
        // hidden applications are off screen wherever they belong, so their absence does not count
        // against them.
        snapshot.isOnCurrentSpace = isOnScreen || window.isMinimized || app.isHidden;
    }
    // Only windows elsewhere get a desktop number. The first of their Spaces that has one decides;
    // a window whose Spaces are all of another type, or unknown to the layout, keeps none.
    if (!snapshot.isOnCurrentSpace && hasSpaces) {
        for (auto space : server->spaces) {
            if (auto number = desktop.layout.desktopNumbers.find(space);
                number != desktop.layout.desktopNumbers.end()) {
                snapshot.desktopNumber = number->second;
                break;
            }
        }
    }
    return snapshot;
}

// The id is derived from the process alone, so two applications in one process would get the same
// one; scan() therefore lists only the first of them.
WindowSnapshot windowlessSnapshot(const AppFacts& app) {
    return {
        .id = WindowSnapshot::windowlessID(app.pid),
        .pid = app.pid,
        .bundleID = app.bundleID,
        .appKey = app.appKey,
        .appName = app.name,
        .isAppHidden = app.isHidden,
        .isOnCurrentSpace = true,
        .isWindowless = true,
    };
}

// The stage before a WindowEntry, which is const once made: the focus tick is known only after all
// rows exist, so it is filled in here first.
struct Row {
    WindowSnapshot snapshot;
    AXElement element;
    std::shared_ptr<RunningApplication> app;
};

// The first scan has no recorded use yet: the stacking order stands in for it, front window
// highest; windows not on screen get no tick.
void seedTicks(const std::vector<Row>& rows, Bookkeeping& bookkeeping) {
    // Holds pointers into `rows`, which must not change while this runs; sorting pointers leaves
    // the order of the rows themselves as it was.
    std::vector<const Row*> backToFront;
    for (const auto& row : rows)
        backToFront.push_back(&row);
    std::ranges::stable_sort(
        backToFront, std::greater {}, [](const Row* row) { return row->snapshot.zIndex; });
    for (const Row* row : backToFront) {
        // Going from the highest zIndex down gives the front window the last tick. With a counter
        // at 0 and windows at positions 0, 1 and 2, position 2 gets tick 1, position 1 gets 2 and
        // position 0 gets 3.
        if (row->snapshot.zIndex != WindowSnapshot::offScreenZIndex)
            bookkeeping.focusTicks[row->snapshot.id] = ++bookkeeping.tickCounter;
    }
}

std::string numberList(const auto& numbers) {
    std::string text = "[";
    for (auto number : numbers) {
        // Beyond the opening bracket means a number is already there: 3 and 7 give "[3, 7]", and
        // no numbers give "[]".
        if (text.size() > 1)
            text += ", ";
        text += std::to_string(number);
    }
    return text + "]";
}

} // namespace

void Bookkeeping::bump(std::uint32_t windowID) {
    // Scans repeat while the same window stays focused, and this keeps them from using up ticks.
    // With the counter at 12 and window 7 holding 12, bumping 7 changes nothing, while bumping 9
    // gives it 13.
    if (auto tick = focusTicks.find(windowID); tick != focusTicks.end() && tick->second == tickCounter)
        return;
    focusTicks[windowID] = ++tickCounter;
}

AppScan scanApp(std::int32_t pid, bool isFront, const std::vector<ServerWindow>& serverWindows,
    const std::map<std::uint32_t, AXElement>& known, const std::set<std::uint32_t>& unresolved,
    const std::vector<ScannedWindow>* previous) {
    // Everything learned goes into this result and Bookkeeping is not touched, because scan() runs
    // this function on several threads at once and merges the results afterwards.
    AppScan result;
    const auto& accessibility = Platform::current().accessibility;
    const AXElement application = accessibility ? accessibility->applicationElement(pid) : AXElement {};
    setTimeout(application, applicationTimeout);

    const auto list = AX::read(application, "AXWindows");
    // Only this error means busy. After any other failure the list counts as empty and the search
    // through the window server's windows below still runs.
    if (list.error == AXError::cannotComplete) {
        // A briefly hung application keeps what it showed rather than vanishing from the switcher.
        if (previous)
            result.windows = *previous;
        // Returning here spares a hung application further requests that would each wait for the
        // timeout. No elements and no missing windows are reported, so a busy process asks for no
        // deep scan.
        result.isBusy = true;
        return result;
    }
    const auto* listed = list.isSuccess() ? std::get_if<std::vector<AXElement>>(&list.value) : nullptr;

    std::set<std::uint32_t> seen;
    std::vector<std::pair<std::uint32_t, AXElement>> found;
    if (listed) {
        for (const auto& element : *listed) {
            const auto number = PrivateAPI::windowNumber(element);
            // An element without a window number cannot be matched to the window server and is
            // skipped; of several elements with the same number the first is kept.
            if (number && seen.insert(*number).second)
                found.emplace_back(*number, element);
        }
    }

    for (const auto& server : serverWindows) {
        // A window on no Space, or whose Spaces are unknown, is not searched for.
        if (seen.contains(server.id) || server.spaces.empty())
            continue;
        if (!(server.size.width >= recoveryMinSide && server.size.height >= recoveryMinSide))
            continue;
        if (auto remembered = known.find(server.id); remembered != known.end()) {
            setTimeout(remembered->second, knownElementTimeout);
            // Any string as role proves that the remembered element still answers. If it does not,
            // the window falls through to the missing ones, as if it had never been known.
            if (AX::attribute<std::string>(remembered->second, "AXRole")) {
                seen.insert(server.id);
                found.emplace_back(server.id, remembered->second);
                continue;
            }
        }
        // Numbers that an earlier deep scan failed to find are not reported again, otherwise every
        // scan would start the same fruitless walk.
        if (!unresolved.contains(server.id))
            result.missing.insert(server.id);
    }

    std::map<std::uint32_t, Size> serverSizes;
    for (const auto& server : serverWindows)
        serverSizes.try_emplace(server.id, server.size);
    // All windows are asked together: a backend that can keeps every request in flight at once.
    std::vector<AXElement> elements;
    elements.reserve(found.size());
    for (const auto& [number, element] : found) {
        // Done before the acceptance test, so elements of rejected windows are remembered as well.
        result.elements.emplace(number, element);
        setTimeout(element, applicationTimeout);
        elements.push_back(element);
    }
    // Row i belongs to found[i], since `elements` was filled in the same order and
    // attributesOfEach() gives one row per element.
    const auto slotsOfEach = AX::attributesOfEach(elements, windowAttributes);
    for (std::size_t index = 0; index < found.size(); ++index) {
        const auto& [number, element] = found[index];
        const auto& slots = slotsOfEach[index];
        // The indices in this loop follow windowAttributes: 0 role, 1 subrole, 2 title, 3
        // minimized, 4 full screen, 5 size. Changing that list means changing them too. Every row
        // has all six slots, even after failed reads.
        auto size = slotAs<Size>(slots[5]);
        if (!size) {
            // The window server's size stands in for one the element did not give; with neither,
            // the default size goes to the acceptance test.
            auto server = serverSizes.find(number);
            size = server != serverSizes.end() ? server->second : Size {};
        }
        const auto role = slotAs<std::string>(slots[0]);
        const auto subrole = slotAs<std::string>(slots[1]);
        const bool isMinimized = slotAs<bool>(slots[3]).value_or(false);
        if (!WindowAcceptance::accepts(
                role, subrole, *size, isMinimized, Platform::current().minimumWindowSize))
            continue;
        // A window whose answer is unknown keeps the action: the request then says what happens.
        const AXResult settable
            = accessibility ? accessibility->isAttributeSettable(element, "AXMinimized") : AXResult {};
        // Only a successful answer that holds false takes the action away; a failed request or a
        // value of another type leaves it.
        const bool* canMinimize = std::get_if<bool>(&settable.value);
        result.windows.push_back({number, element, slotAs<std::string>(slots[2]).value_or(""), isMinimized,
            slotAs<bool>(slots[4]).value_or(false), !settable.isSuccess() || !canMinimize || *canMinimize});
    }

    // Asked of the front process only, as scan() uses no other focus; 0 means that no focused
    // window is known.
    if (isFront)
        result.focused = PrivateAPI::windowNumber(AX::element(application, "AXFocusedWindow")).value_or(0);
    return result;
}

ScanResult scan(const std::vector<std::shared_ptr<RunningApplication>>& apps,
    std::optional<std::int32_t> frontPID, Bookkeeping& bookkeeping) {
    // A process is read once, however many applications it hosts.
    std::vector<std::int32_t> pids;
    std::map<std::int32_t, std::size_t> appsOfPID;
    for (const auto& app : apps) {
        const auto pid = app->processIdentifier();
        // The old count is tested, so a process is added at its first application only.
        // Applications with processes 10, 10 and 12 give the list 10, 12 and the counts 2 and 1.
        if (appsOfPID[pid]++ == 0)
            pids.push_back(pid);
    }
    // Every read below answers from one read of the desktop, dropped when the scan returns.
    const auto& windowServer = Platform::current().windowServer;
    const auto sharedReads = windowServer ? windowServer->shareReads() : nullptr;
    const auto server = readServerWindows({pids.begin(), pids.end()});
    const auto stacking = readStacking();
    const auto layout = PrivateAPI::spaceLayout();
    const Desktop desktop {server, stacking, layout};

    // The readers share these copies and nothing else.
    const auto known = bookkeeping.knownElements;
    const auto unresolved = bookkeeping.unresolved;
    const auto lastScan = bookkeeping.lastScan;
    // Sized before the readers start: each writes only the element at its own index and the vector
    // never reallocates, so no lock is needed.
    std::vector<AppScan> processScans(pids.size());
    concurrentLoop(pids.size(), [&](std::size_t index) {
        // A named empty set lets the conditional below pass either set by reference instead of
        // copying one into a temporary.
        static const std::set<std::uint32_t> nothingUnresolved;
        const auto pid = pids[index];
        std::vector<ServerWindow> serverWindows;
        if (auto ids = server.idsByPID.find(pid); ids != server.idsByPID.end()) {
            // Keeps the window server's order. at() cannot fail here, as every number in idsByPID
            // is also in byID.
            for (auto id : ids->second)
                serverWindows.push_back(server.byID.at(id));
        }
        const auto appUnresolved = unresolved.find(pid);
        const auto previous = lastScan.find(pid);
        processScans[index] = scanApp(pid, frontPID == pid, serverWindows, known,
            appUnresolved != unresolved.end() ? appUnresolved->second : nothingUnresolved,
            previous != lastScan.end() ? &previous->second : nullptr);
    });

    ScanResult result;
    std::uint32_t frontFocused = 0;
    // All readers are done, and they used the copy. Clearing drops processes that are no longer
    // listed.
    bookkeeping.lastScan.clear();
    std::map<std::int32_t, const AppScan*> scanOfPID;
    for (std::size_t index = 0; index < pids.size(); ++index) {
        const auto pid = pids[index];
        const AppScan& processScan = processScans[index];
        // Points into processScans, which must not be resized from here on.
        scanOfPID.emplace(pid, &processScan);
        // A busy process returned its previous windows, so storing them again keeps it listed
        // through several busy scans in a row.
        bookkeeping.lastScan[pid] = processScan.windows;
        for (const auto& [number, element] : processScan.elements)
            bookkeeping.knownElements.insert_or_assign(number, element);
        // The walk itself is not done here: the process and the numbers it lacks are handed back
        // to the caller.
        if (!processScan.missing.empty())
            result.deepScans.emplace_back(pid, processScan.missing);
        if (frontPID == pid)
            frontFocused = processScan.focused;
    }

    std::vector<Row> rows;
    // Applications that have (or may yet show) a window, in any of their processes.
    std::set<AppIdentity> withWindows;
    // Points at the shared pointers in `apps`, which the caller keeps for the whole call.
    std::vector<std::pair<const std::shared_ptr<RunningApplication>*, AppFacts>> windowless;
    for (const auto& app : apps) {
        const AppScan& processScan = *scanOfPID.at(app->processIdentifier());
        const AppFacts facts {app->processIdentifier(), app->applicationKey().value_or(""),
            app->bundleIdentifier(), displayName(*app), app->isHidden()};
        // Applications that share a process split its windows.
        const bool isShared = appsOfPID.at(facts.pid) > 1;
        bool hasWindow = false;
        for (const auto& window : processScan.windows) {
            // Ownership is asked only where a process hosts several applications; otherwise all
            // windows of the process belong to its one application.
            if (isShared && !app->ownsWindow(window.id))
                continue;
            rows.push_back({windowSnapshot(window, facts, desktop), window.element, app});
            hasWindow = true;
        }
        // Processes of one application can share an identity. Windowless candidates are therefore
        // only collected here and judged after the loop, because a later process may still turn
        // out to have a window.
        const AppIdentity identity = AppIdentity::of(facts.appKey, facts.pid);
        // While a deep scan may still find its windows, an application is not shown as windowless.
        if (hasWindow || processScan.isBusy || !processScan.missing.empty())
            withWindows.insert(identity);
        else if (app->bundleLocation())
            windowless.emplace_back(&app, facts);
    }
    // An application is windowless when none of its processes shows a window, and it is listed once.
    std::set<std::uint32_t> windowlessIDs;
    for (const auto& [app, facts] : windowless) {
        // The insertion is both test and mark: it fails when another process has a window and also
        // when this identity was already listed. The second insertion drops another application in
        // the same process, whose row would have the same id.
        if (!withWindows.insert(AppIdentity::of(facts.appKey, facts.pid)).second
            || !windowlessIDs.insert(WindowSnapshot::windowlessID(facts.pid)).second)
            continue;
        const auto& accessibility = Platform::current().accessibility;
        rows.push_back({windowlessSnapshot(facts),
            accessibility ? accessibility->applicationElement(facts.pid) : AXElement {}, *app});
    }

    // Seeding comes before the bump below, so that the focused window ends with the newest tick
    // even if it is not the front one in the stacking order.
    if (!bookkeeping.hasSeededTicks) {
        bookkeeping.hasSeededTicks = true;
        seedTicks(rows, bookkeeping);
    }
    if (frontFocused != 0)
        bookkeeping.bump(frontFocused);

    // A window number the window server no longer reports is gone; if the number comes back it is
    // a different window.
    std::erase_if(
        bookkeeping.focusTicks, [&](const auto& tick) { return !server.byID.contains(tick.first); });
    // Runs after this scan's elements were merged in, so what remains is exactly the known
    // elements whose windows passed readServerWindows().
    std::erase_if(
        bookkeeping.knownElements, [&](const auto& element) { return !server.byID.contains(element.first); });
    // These are kept per process: the numbers stay excluded from deep scans while the process is
    // listed, and go with it.
    std::erase_if(
        bookkeeping.unresolved, [&](const auto& numbers) { return !appsOfPID.contains(numbers.first); });

    // Ticks are copied only now, after seeding, bump and clean-up, as the entries cannot change
    // later. A row without a tick gets 0.
    for (auto& row : rows) {
        const auto tick = bookkeeping.focusTicks.find(row.snapshot.id);
        row.snapshot.focusTick = tick != bookkeeping.focusTicks.end() ? tick->second : 0;
        result.entries.push_back(std::make_shared<const WindowEntry>(
            WindowEntry {std::move(row.snapshot), std::move(row.element), std::move(row.app)}));
    }
    // Being stable, the sort leaves entries that compare equal in row order, which follows the
    // order of `apps`. The projection returns a reference so that no snapshot is copied per
    // comparison.
    std::ranges::stable_sort(result.entries, WindowOrdering::mostRecentFirst,
        [](const auto& entry) -> const WindowSnapshot& { return entry->snapshot; });
    return result;
}

std::string windowsLogLine(const WindowEntries& entries) {
    // Gives for example "windows: Editor#41, Viewer#17[m]", where "[m]" marks a minimized window.
    std::string line = "windows: ";
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto& snapshot = entries[index]->snapshot;
        if (index > 0)
            line += ", ";
        line += snapshot.appName + "#" + std::to_string(snapshot.id);
        if (snapshot.isMinimized)
            line += "[m]";
    }
    return line;
}

bool canDeepScan() {
    const auto& functions = PrivateAPI::functions();
    // Both are needed: one makes elements from remote tokens, the other gives the window numbers
    // by which walkRemoteElements() recognises them.
    return functions.createWithRemoteToken && functions.getWindow;
}

DeepScanWalk walkRemoteElements(std::int32_t pid, const std::set<std::uint32_t>& wanted, double deadline) {
    DeepScanWalk walk;
    walk.visited = PrivateAPI::remoteWindowElements(
        pid, deepScanElementLimit, deadline, [&](const AXElement& element) {
            if (auto number = PrivateAPI::windowNumber(element); number && wanted.contains(*number))
                walk.found.insert_or_assign(*number, element);
            // Only wanted numbers enter `found`, and a repeated one replaces its element, so equal
            // sizes mean that all are found. Returning true then ends the walk before the limit or
            // the deadline.
            return walk.found.size() == wanted.size();
        });
    return walk;
}

std::string deepScanLogLine(
    std::int32_t pid, const std::set<std::uint32_t>& wanted, const DeepScanWalk& walk) {
    std::vector<std::uint32_t> found;
    for (const auto& [number, element] : walk.found)
        found.push_back(number);
    // Gives for example "deep scan pid 310: wanted [5, 8] found [5] of 12 windows". The last
    // number counts the window elements offered, not the ids tried.
    return "deep scan pid " + std::to_string(pid) + ": wanted " + numberList(wanted) + " found "
        + numberList(found) + " of " + std::to_string(walk.visited) + " windows";
}

bool applyDeepScan(Bookkeeping& bookkeeping, std::int32_t pid, const std::set<std::uint32_t>& wanted,
    const DeepScanWalk& walk) {
    // Done whatever the walk found, so that an empty result does not leave the process marked as
    // running.
    bookkeeping.deepScansRunning.erase(pid);
    // The found windows are not listed here. The next scan meets these elements in its `known` map
    // and lists them if they still answer.
    for (const auto& [number, element] : walk.found)
        bookkeeping.knownElements.insert_or_assign(number, element);
    // Creates the entry if there is none, even for a process that ended during the walk; the next
    // scan removes it when the process is no longer listed.
    auto& unresolved = bookkeeping.unresolved[pid];
    for (auto number : wanted) {
        if (!walk.found.contains(number))
            unresolved.insert(number);
    }
    // True only when new elements were stored, which is when another scan can show more than the
    // last one.
    return !walk.found.empty();
}

} // namespace velmora::WindowScan
