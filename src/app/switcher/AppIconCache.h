// Application icons scaled once per drawn size and kept, so that a 1024-pixel icon is never
// scaled again for each cell or each paint.
#pragma once

#include "core/WindowSnapshot.h"

#include <QImage>
#include <QPixmap>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora {

class RunningApplication;

class AppIconCache {
public:
    // The icon of the application `identity` names (`app` being one of its objects), `side` points
    // square at this device pixel ratio; applications without an icon get a plain tile with the
    // first letter of `appName`. An application is asked for its icon only the first time, and the
    // icon is scaled once per size.
    QPixmap icon(const std::shared_ptr<RunningApplication>& app, const AppIdentity& identity,
        const std::string& appName, double side, double devicePixelRatio);
    // The application's bundle location as badges are keyed, worked out once per application.
    std::optional<std::string> badgeKey(
        const std::shared_ptr<RunningApplication>& app, const AppIdentity& identity);

    // Forgets everything of applications other than these (called with the listed ones so the cache
    // does not grow with every application that ever had a window).
    template<typename IdentityRange> void keepOnly(const IdentityRange& identities);

    std::size_t scaledCount() const;
    // How many times an application was asked for its icon.
    std::size_t sourceReads() const { return m_sourceReads; }

private:
    struct Entry {
        // The source as read, cut down to at most 256 pixels square.
        std::optional<QImage> source;
        bool hasReadSource = false;
        std::map<int, QPixmap> scaled; // by pixel side
        std::optional<std::optional<std::string>> badgeKey;
    };
    std::map<AppIdentity, Entry> m_entries;
    std::size_t m_sourceReads = 0;
};

template<typename IdentityRange> void AppIconCache::keepOnly(const IdentityRange& identities) {
    std::map<AppIdentity, Entry> kept;
    for (const AppIdentity& identity : identities) {
        if (const auto it = m_entries.find(identity); it != m_entries.end())
            kept.insert(m_entries.extract(it));
    }
    m_entries = std::move(kept);
}

} // namespace velmora
