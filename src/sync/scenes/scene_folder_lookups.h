#pragma once
// What the scene views ask of the local scene folders: a composable's scene
// file, its scene folder, and how many folders claim one version.
//
// The file and the folder are looked up again at every state change of the
// version a view shows (a download, an extraction, an update may have made
// or moved them). While a look-up runs the previous answer stands, so a view
// built on it keeps what it shows until the new answer comes; an answer that
// comes after a newer look-up started is dropped.

#include "core/provider.h"
#include "core/state_holder.h"

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace qh::sync {

class ComposableVersionStateController;

// The scene file of a version: "scene.blend" in the folder whose manifest
// names the version, else in the composable's first folder.
struct BlendFileLookup {
    bool loading = true; // a look-up runs; the fields below are the last answer
    bool exists = false;
    std::optional<std::filesystem::path> file;
    bool operator==(const BlendFileLookup&) const = default;
};

class BlendFileExists final : public core::StateHolder<BlendFileLookup> {
    Q_OBJECT
public:
    // Looks up at once, and again at each state change of the version.
    BlendFileExists(core::ProviderContainer& container, std::string composableUid, std::int64_t versionId);
    ~BlendFileExists() override;

private:
    void lookUpAgain();
    QCoro::Task<void> lookUp(std::uint64_t asked, std::optional<std::string> versionUid);

    core::ProviderContainer& m_container;
    std::string m_composableUid;
    core::Watch<ComposableVersionStateController> m_version;
    std::uint64_t m_asked = 0;
};

// Keyed by (composable uid, version id, 0 for none).
extern const core::FamilyProvider<BlendFileExists, std::pair<std::string, std::int64_t>> blendFileExistsProvider;

// A composable's scene folder, found by its uid.
struct BlendFolderLookup {
    bool loading = true; // a look-up runs; the fields below are the last answer
    bool failed = false;
    bool exists = false;
    std::optional<std::filesystem::path> folder;
    bool operator==(const BlendFolderLookup&) const = default;
};

class BlendFolderExists final : public core::StateHolder<BlendFolderLookup> {
    Q_OBJECT
public:
    // Looks up at once, and again at each state change of the version.
    BlendFolderExists(core::ProviderContainer& container, std::string composableUid, std::int64_t versionId);
    ~BlendFolderExists() override;

private:
    void lookUpAgain();
    QCoro::Task<void> lookUp(std::uint64_t asked);

    core::ProviderContainer& m_container;
    std::string m_composableUid;
    core::Watch<ComposableVersionStateController> m_version;
    std::uint64_t m_asked = 0;
};

// Keyed by (composable uid, version id, 0 for none).
extern const core::FamilyProvider<BlendFolderExists, std::pair<std::string, std::int64_t>> blendFolderExistsProvider;

// How many scene manifests under the scene location name a version uid; none
// until the scan (on a worker) has answered, or when it failed.
class SceneFolderMatchCount final : public core::StateHolder<std::optional<std::int64_t>> {
    Q_OBJECT
public:
    SceneFolderMatchCount(core::ProviderContainer& container, std::string versionUid);

private:
    QCoro::Task<void> count(core::ProviderContainer& container, std::string versionUid);
};

extern const core::FamilyProvider<SceneFolderMatchCount, std::string> sceneFolderMatchCountProvider;

} // namespace qh::sync
