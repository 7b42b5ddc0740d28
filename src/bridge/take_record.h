#pragma once
// One take as Blender gets it in the take feed: the local paths of its
// capture files, the compositing asset and the scene's sky image and
// environment mesh, its frame settings, the sky capture configuration of the
// scene's current version and the four lighting reals of the remote
// configuration.
//
// A capture of the scene is given relative to the scene folder in Blender's
// "//" form when the folder holds the file of the take's own version;
// otherwise the current version's file in the dependency store is named.

#include "bridge/protocol/take_messages.h"

#include <filesystem>
#include <string>

namespace qh::core {
class RemoteConfigGetters;
}
namespace qh::model {
struct ComposableVersion;
struct Take;
} // namespace qh::model
namespace qh::sync {
struct AssetUnpackerState;
}

namespace qh::bridge {

struct TakeRecordSources {
    // The dependency store folder, ending with its separator.
    std::string storeFolder;
    // The folder of the add-on's open .blend file.
    std::filesystem::path sceneFolder;
    const sync::AssetUnpackerState* compositingAsset = nullptr;
    const core::RemoteConfigGetters* remoteConfig = nullptr;
};

// Throws when the take cannot be written: a frame data or backplate path
// missing ("failed to fetch frameDataPath or backplatePath"), the compositing
// asset not unpacked yet, a take that is neither a still nor a video AR take
// ("unhandled <take type>").
protocol::JdiTake jdiTakeOf(const model::Take& take, const model::ComposableVersion& takeVersion,
                            const model::ComposableVersion& currentVersion, const TakeRecordSources& sources);

} // namespace qh::bridge
