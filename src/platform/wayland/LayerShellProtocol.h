// The layer-shell client protocol for C++: one of its requests has an argument named
// "namespace", a C++ keyword, so the generated header is read with that name spelt otherwise.
#pragma once

#define namespace namespace_
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
