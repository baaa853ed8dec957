// Attributes for posix_spawn that give a child the ordinary signal handling.
#include "platform/SpawnAttributes.h"

#include <csignal>

namespace velmora {

// The setters only store values; the flags, gathered first and stored last, decide which of them
// posix_spawn applies. A failed init leaves both members false, so the destructor destroys
// nothing.
SpawnAttributes::SpawnAttributes(Grouping grouping) {
    m_isInitialized = posix_spawnattr_init(&m_attributes) == 0;
    if (!m_isInitialized)
        return;
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (grouping == Grouping::ownGroup) {
        // Group 0 means a new group numbered after the child's own process id.
        posix_spawnattr_setpgroup(&m_attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    } else if (grouping == Grouping::ownSession) {
        flags |= POSIX_SPAWN_SETSID;
    }
    m_isValid = posix_spawnattr_setsigdefault(&m_attributes, &all) == 0
        && posix_spawnattr_setsigmask(&m_attributes, &none) == 0
        && posix_spawnattr_setflags(&m_attributes, flags) == 0;
}

SpawnAttributes::~SpawnAttributes() {
    if (m_isInitialized)
        posix_spawnattr_destroy(&m_attributes);
}

} // namespace velmora
