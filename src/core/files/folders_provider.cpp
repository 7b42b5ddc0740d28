/*
 * Builds a Folders from the platform's roots; no folder is created until read.
 */
#include "core/files/folders_provider.h"

namespace qh::core {

const Provider<Folders> foldersProvider{"foldersProvider", Lifetime::keepAlive,
                                        [](Ref&) { return std::make_unique<Folders>(Folders::standardRoots()); }};

} // namespace qh::core
