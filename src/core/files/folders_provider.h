#pragma once
// The run's folders, from the platform's standard locations. Tests override
// it with a Folders built on temporary roots.

#include "core/files/folders.h"
#include "core/provider.h"

namespace qh::core {

extern const Provider<Folders> foldersProvider;

} // namespace qh::core
