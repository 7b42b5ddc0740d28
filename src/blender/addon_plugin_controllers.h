#pragma once
// The two add-on holders, twins that differ only in the add-on they follow:
// QuorvelLinkPluginController ("Quorvel Link") and
// QuorvelAssetPrepPluginController ("Quorvel Asset Preparation"). Each
// follows the Blender executable state, asks Blender which version of its
// add-on is installed, compares it with the repository index and can install
// or update the add-on through Blender's command line.

#include "core/provider.h"
#include "core/semver.h"

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace qh::blender {

class BlenderExecutableStateController;
struct BlenderExecutableState;

struct AddonUninitialized {
    friend bool operator==(const AddonUninitialized&, const AddonUninitialized&) = default;
};
struct AddonLoading {
    friend bool operator==(const AddonLoading&, const AddonLoading&) = default;
};
struct AddonNotInstalled {
    friend bool operator==(const AddonNotInstalled&, const AddonNotInstalled&) = default;
};
// `version` is always the installed one.
struct AddonInstalled {
    core::SemVer version;
    friend bool operator==(const AddonInstalled&, const AddonInstalled&) = default;
};
struct AddonOutdated {
    core::SemVer version;
    friend bool operator==(const AddonOutdated&, const AddonOutdated&) = default;
};

template <typename Addon>
struct AddonStateOf {
    std::variant<AddonUninitialized, AddonLoading, AddonNotInstalled, AddonInstalled, AddonOutdated> value;

    // "QuorvelLinkState.installed(version: 1.2.0)" and the like.
    std::string toString() const;
    friend bool operator==(const AddonStateOf&, const AddonStateOf&) = default;
};

struct LinkAddon {
    static constexpr const char* kStateName = "QuorvelLinkState";
    static constexpr const char* kDisplayName = "Quorvel Link";
    static constexpr const char* kPackageId = "quorvel_link";
};
struct AssetPrepAddon {
    static constexpr const char* kStateName = "QuorvelAssetPrepState";
    static constexpr const char* kDisplayName = "Quorvel Asset Preparation";
    static constexpr const char* kPackageId = "quorvel_asset_prep";
};

using QuorvelLinkState = AddonStateOf<LinkAddon>;
using QuorvelAssetPrepState = AddonStateOf<AssetPrepAddon>;

// One install run as the dialogs show it.
enum class PluginInstallState { idle, installing, error };
using LinkPluginInstallState = PluginInstallState;
using AssetPrepPluginInstallState = PluginInstallState;

// The install run's state and error text: plain values the dialogs and the
// install write, gone (back to idle and none) once nothing watches them.
class PluginInstallRunHolder : public core::StateHolder<PluginInstallState> {
public:
    PluginInstallRunHolder() : StateHolder(PluginInstallState::idle) {}
    void set(PluginInstallState s) { setState(s); }
};
class PluginErrorMessageHolder : public core::StateHolder<std::optional<std::string>> {
public:
    PluginErrorMessageHolder() : StateHolder(std::nullopt) {}
    void set(std::optional<std::string> s) { setState(std::move(s)); }
};

extern const core::Provider<PluginInstallRunHolder> installingLinkPluginProvider;
extern const core::Provider<PluginInstallRunHolder> installingAssetPrepPluginProvider;
extern const core::Provider<PluginErrorMessageHolder> linkPluginErrorMessageProvider;
extern const core::Provider<PluginErrorMessageHolder> assetPrepPluginErrorMessageProvider;

template <typename Addon>
class AddonPluginController : public core::StateHolder<AddonStateOf<Addon>> {
public:
    using State = AddonStateOf<Addon>;

    AddonPluginController(core::ProviderContainer& container, std::shared_ptr<BlenderExecutableStateController> blender,
                          const core::Provider<PluginErrorMessageHolder>& errorMessage, QObject* parent = nullptr);

    // Follows the Blender state (current value first); called once by the constructor.
    void initialize();
    // Updates the state and answers the installed version. Without a usable
    // Blender it answers none and changes nothing. A Blender that cannot run
    // ends the refresh in notInstalled and the failure reaches the caller.
    QCoro::Task<std::optional<core::SemVer>> refresh();
    // Installs or updates the add-on; error with the reason in the error text.
    QCoro::Task<PluginInstallState> autoInstall();

private:
    void onBlender(const BlenderExecutableState& blender);
    void setError(std::optional<std::string> text);

    core::ProviderContainer& m_container;
    std::shared_ptr<BlenderExecutableStateController> m_blender;
    const core::Provider<PluginErrorMessageHolder>& m_errorMessage;
};

class QuorvelLinkPluginController final : public AddonPluginController<LinkAddon> {
public:
    using AddonPluginController::AddonPluginController;
    QCoro::Task<std::optional<core::SemVer>> refreshLinkPluginInstalled() { return refresh(); }
    QCoro::Task<PluginInstallState> autoInstallLinkPlugin() { return autoInstall(); }
};

class QuorvelAssetPrepPluginController final : public AddonPluginController<AssetPrepAddon> {
public:
    using AddonPluginController::AddonPluginController;
    QCoro::Task<std::optional<core::SemVer>> refreshAssetPrepPluginInstalled() { return refresh(); }
    QCoro::Task<PluginInstallState> autoInstallAssetPrepPlugin() { return autoInstall(); }
};

extern const core::Provider<QuorvelLinkPluginController> quorvelLinkPluginControllerProvider;
extern const core::Provider<QuorvelAssetPrepPluginController> quorvelAssetPrepPluginControllerProvider;

extern template class AddonPluginController<LinkAddon>;
extern template class AddonPluginController<AssetPrepAddon>;

} // namespace qh::blender
