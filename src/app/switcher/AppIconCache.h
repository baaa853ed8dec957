// Application icons scaled once per drawn size and kept, so that a 1024-pixel icon is never
// scaled again for each cell or each paint.
#pragma once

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
    // The application's icon `side` points square at this device pixel ratio; applications
    // without an icon get a plain tile with the first letter of `appName`. The application is
    // asked for its icon only the first time, and the icon is scaled once per size.
    QPixmap icon(const std::shared_ptr<RunningApplication>& app, std::int32_t pid, const std::string& appName,
        double side, double devicePixelRatio);
    // The application's bundle location as badges are keyed, worked out once per process.
    std::optional<std::string> badgeKey(const std::shared_ptr<RunningApplication>& app, std::int32_t pid);

    // Forgets everything of processes other than these (called with the listed ones so the cache
    // does not grow with every process that ever had a window).
    template<typename PidRange> void keepOnly(const PidRange& pids);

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
    std::map<std::int32_t, Entry> m_entries;
    std::size_t m_sourceReads = 0;
};

template<typename PidRange> void AppIconCache::keepOnly(const PidRange& pids) {
    std::map<std::int32_t, Entry> kept;
    for (const std::int32_t pid : pids) {
        if (const auto it = m_entries.find(pid); it != m_entries.end())
            kept.insert(m_entries.extract(it));
    }
    m_entries = std::move(kept);
}

} // namespace velmora
