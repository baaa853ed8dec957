// Attributes for posix_spawn that give a child the ordinary signal handling: every signal at its
// default disposition and none blocked, whatever this process ignores or blocks to handle them on
// its own loop.
#pragma once

#include <spawn.h>

namespace velmora {

class SpawnAttributes {
public:
    // Where the child stands: in this process's group, at the head of a group of its own (the
    // terminal's signals to this process's group miss it, and a deadline can end what it starts
    // with it), or at the head of a session of its own (the terminal's hang-up misses it too).
    enum class Grouping { inherited, ownGroup, ownSession };

    explicit SpawnAttributes(Grouping grouping);
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // False when the attributes could not be made; spawn nothing then, rather than a child that
    // inherits this process's signal handling.
    bool isValid() const { return m_isValid; }
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
    bool m_isInitialized = false;
    bool m_isValid = false;
};

} // namespace velmora
