#pragma once
// Puts the app's compositing scene on disk for Blender.
//
// The app ships "quorvel_compositing.blend" with a small text asset holding
// its checksum. The file is written once into the compositing asset folder
// under the name "<checksum>.blend", so a new checksum gives a new file and a
// file already there is not written again; then its path is published.

#include "core/provider.h"
#include "core/state_holder.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace qh::core {
class Folders;
}

namespace qh::sync {

struct AssetUnpacking {
    friend bool operator==(const AssetUnpacking&, const AssetUnpacking&) = default;
};
struct AssetUnpacked {
    std::string compositorPath;
    friend bool operator==(const AssetUnpacked&, const AssetUnpacked&) = default;
};

struct AssetUnpackerState {
    std::variant<AssetUnpacking, AssetUnpacked> value;
    const AssetUnpacked* unpacked() const { return std::get_if<AssetUnpacked>(&value); }
    // "AssetUnpackerState.unpacking()", "AssetUnpackerState.unpacked(compositorPath: <path>)"
    std::string toString() const;
    friend bool operator==(const AssetUnpackerState&, const AssetUnpackerState&) = default;
};

class AssetUnpackerController : public core::StateHolder<AssetUnpackerState> {
public:
    // The bytes of an app asset by its path ("assets/blend_files/..."); throws
    // when there is no such asset.
    using AssetLoader = std::function<QByteArray(const QString& assetPath)>;

    static constexpr const char* kBlendAsset = "assets/blend_files/quorvel_compositing.blend";
    static constexpr const char* kChecksumAsset = "assets/blend_files/quorvel_compositing.blend.checksum";

    // Starts setupAddonBundles at once.
    AssetUnpackerController(std::shared_ptr<const core::Folders> folders, AssetLoader loader);

    // The assets built into the program.
    static QByteArray builtInAsset(const QString& assetPath);

    QCoro::Task<void> setupAddonBundles();
    // Makes sure the file exists and answers its path. Heavy file work runs on a worker.
    QCoro::Task<std::string> extractBlenderFile();

private:
    std::shared_ptr<const core::Folders> m_folders;
    AssetLoader m_loader;
};

extern const core::Provider<AssetUnpackerController> assetUnpackerProvider;

} // namespace qh::sync
