/*
 * Keeps each add-on's state in step with Blender discovery. A found executable starts refresh(),
 * which asks Blender for the installed version, then the repository index for the latest, and
 * publishes the comparison. autoInstall() runs an install program in Blender and ends with
 * refresh(), so the new state comes from a fresh probe and not from the program's output. Both
 * coroutines take an alive guard first and check it after an await before touching members, since
 * the controller may be gone by then. Error texts travel through a separate provider, not through
 * the state.
 */
#include "blender/addon_plugin_controllers.h"

#include "blender/addon_repository.h"
#include "blender/blender_executable_helpers.h"
#include "blender/blender_executable_state_controller.h"
#include "blender/blender_process.h"
#include "core/logger.h"
#include "core/spawn.h"

#include <QUrl>

#include <exception>

QH_LOGGER("addon_plugin_controllers");

namespace qh::blender {

template <typename Addon>
std::string AddonStateOf<Addon>::toString() const
{
    const std::string prefix = std::string(Addon::kStateName) + ".";
    if (std::holds_alternative<AddonUninitialized>(value)) {
        return prefix + "uninitialized()";
    }
    if (std::holds_alternative<AddonLoading>(value)) {
        return prefix + "loading()";
    }
    if (std::holds_alternative<AddonNotInstalled>(value)) {
        return prefix + "notInstalled()";
    }
    if (const auto* i = std::get_if<AddonInstalled>(&value)) {
        return prefix + "installed(version: " + i->version.toString() + ")";
    }
    // The four other alternatives have returned by now, so std::get finds AddonOutdated. A new
    // alternative needs its own branch above, or std::get throws std::bad_variant_access.
    return prefix + "outdated(version: " + std::get<AddonOutdated>(value).version.toString() + ")";
}

// toString() is defined in this file and not in the header, so other files can link to it only for
// the add-ons instantiated here.
template struct AddonStateOf<LinkAddon>;
template struct AddonStateOf<AssetPrepAddon>;

const core::Provider<PluginInstallRunHolder> installingLinkPluginProvider{
    "installingLinkPluginProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<PluginInstallRunHolder>();
    }};
const core::Provider<PluginInstallRunHolder> installingAssetPrepPluginProvider{
    "installingAssetPrepPluginProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<PluginInstallRunHolder>();
    }};
const core::Provider<PluginErrorMessageHolder> linkPluginErrorMessageProvider{
    "linkPluginErrorMessageProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<PluginErrorMessageHolder>();
    }};
const core::Provider<PluginErrorMessageHolder> assetPrepPluginErrorMessageProvider{
    "assetPrepPluginErrorMessageProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<PluginErrorMessageHolder>();
    }};

// The controller receives the provider of the error text, not the holder itself, because that
// holder is auto-disposed while the controller is kept alive.
const core::Provider<QuorvelLinkPluginController> quorvelLinkPluginControllerProvider{
    "quorvelLinkPluginControllerProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<QuorvelLinkPluginController>(
            ref.container(), ref.read(blenderExecutableControllerProvider), linkPluginErrorMessageProvider);
    }};
const core::Provider<QuorvelAssetPrepPluginController> quorvelAssetPrepPluginControllerProvider{
    "quorvelAssetPrepPluginControllerProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<QuorvelAssetPrepPluginController>(
            ref.container(), ref.read(blenderExecutableControllerProvider), assetPrepPluginErrorMessageProvider);
    }};

template <typename Addon>
AddonPluginController<Addon>::AddonPluginController(core::ProviderContainer& container,
                                                    std::shared_ptr<BlenderExecutableStateController> blender,
                                                    const core::Provider<PluginErrorMessageHolder>& errorMessage,
                                                    QObject* parent)
    : core::StateHolder<State>(State{AddonUninitialized{}}, parent), m_container(container),
      m_blender(std::move(blender)), m_errorMessage(errorMessage)
{
    // Runs once the members are set: the subscription starts with the current Blender state, and
    // refresh() reads m_blender.
    initialize();
}

template <typename Addon>
void AddonPluginController<Addon>::initialize()
{
    m_blender->subscribe(
        this, [this](const BlenderExecutableState& s) { onBlender(s); }, core::Subscribe::withCurrent);
}

template <typename Addon>
void AddonPluginController<Addon>::onBlender(const BlenderExecutableState& blender)
{
    if (blender.found() != nullptr) {
        // This callback cannot await, so the coroutine is handed to core::spawn with a label and
        // the logger.
        core::spawn(refresh(), std::string("refresh ") + Addon::kDisplayName, logger);
    } else if (std::holds_alternative<BlenderNotFound>(blender.value)) {
        this->setState(State{AddonNotInstalled{}});
    }
    // Discovery that has not finished yet says nothing about the add-on.
}

template <typename Addon>
QCoro::Task<std::optional<core::SemVer>> AddonPluginController<Addon>::refresh()
{
    // Taken before the first suspension, while this object surely still exists.
    const core::AliveGuard alive = this->guard();
    const BlenderFound* found = m_blender->state().found();
    if (found == nullptr) {
        co_return std::nullopt;
    }
    // Copied because the pointer belongs to the Blender state, which may change while this
    // coroutine is suspended.
    const std::string executable = found->executablePath;
    this->setState(State{AddonLoading{}});
    std::optional<core::SemVer> installed;
    try {
        installed = co_await BlenderExecutableHelpers::isBlenderPluginInstalled(Addon::kDisplayName, executable);
    } catch (const std::exception&) {
        // A Blender that cannot run has no add-on we could use; the state
        // never stays on loading.
        if (alive) {
            this->setState(State{AddonNotInstalled{}});
        }
        // Rethrown so that autoInstall() can show the reason as its error text.
        throw;
    }
    if (!alive) {
        // The version is a local of the coroutine, so the caller still gets its answer although
        // there is no state left to update.
        co_return installed;
    }
    const auto latestVersions = co_await BlenderExecutableHelpers::getPluginLatestVersion(addonRepositoryBaseUrl());
    if (!alive) {
        co_return installed;
    }
    // The string_view makes this a comparison of characters; two const char* would compare
    // addresses. The pair holds the quorvel_link version first and the quorvel_asset_prep version
    // second, the order parseIndex() returns.
    const std::optional<core::SemVer> latest = std::string_view(Addon::kPackageId) == "quorvel_link"
                                                   ? latestVersions.first
                                                   : latestVersions.second;
    // Equality decides, not order. With 1.2.0 in Blender, an index naming 1.2.0 gives installed;
    // one naming 1.3.0 or 1.1.0 gives outdated, as does an index that could not be read and so
    // left latest empty.
    if (!installed) {
        this->setState(State{AddonNotInstalled{}});
    } else if (latest && *installed == *latest) {
        this->setState(State{AddonInstalled{*installed}});
    } else {
        this->setState(State{AddonOutdated{*installed}});
    }
    co_return installed;
}

template <typename Addon>
void AddonPluginController<Addon>::setError(std::optional<std::string> text)
{
    m_container.read(m_errorMessage)->set(std::move(text));
}

template <typename Addon>
QCoro::Task<PluginInstallState> AddonPluginController<Addon>::autoInstall()
{
    const core::AliveGuard alive = this->guard();
    const BlenderFound* found = m_blender->state().found();
    if (found == nullptr) {
        setError(std::string("No Blender executable path found"));
        co_return PluginInstallState::error;
    }
    // Clears the text of an earlier run, so a successful install ends with no error showing.
    setError(std::nullopt);
    const QString baseUrl = addonRepositoryBaseUrl();
    // Blender does the download itself, so the address has to pass this check before the process
    // starts.
    if (!isAllowedAddonUrl(QUrl(baseUrl + QStringLiteral("/index.json")))) {
        setError("Refused the add-on repository " + baseUrl.toStdString()
                 + ": add-ons come over https or from a loopback address only");
        co_return PluginInstallState::error;
    }
    // Blender does not interpret what follows "--", which leaves the URL for the program to read
    // from sys.argv. Passed this way, it needs no quoting inside the Python text.
    const QStringList arguments{QStringLiteral("-b"),
                                QStringLiteral("--python-expr"),
                                BlenderExecutableHelpers::installProgram(QString::fromUtf8(Addon::kPackageId)),
                                QStringLiteral("--"),
                                baseUrl};
    // The catch block only records the reason; setError() has to wait until the alive check has
    // passed.
    std::string failure;
    BlenderOutput out;
    try {
        out = co_await runBlender(QString::fromStdString(found->executablePath), arguments);
    } catch (const BlenderRunError& e) {
        failure = e.output.empty() ? std::string(e.what()) : std::string(e.what()) + "\n" + e.output;
    }
    if (!alive) {
        co_return PluginInstallState::error;
    }
    if (!failure.empty()) {
        setError(failure);
        co_return PluginInstallState::error;
    }
    // For LinkAddon this is STATUS Installed "quorvel_link". A run that ends without an exception
    // but never prints it still counts as an error, and Blender's standard output becomes the
    // message.
    const std::string success = std::string("STATUS Installed \"") + Addon::kPackageId + "\"";
    if (out.standardOutput.find(success) == std::string::npos) {
        setError(out.standardOutput);
        co_return PluginInstallState::error;
    }
    try {
        co_await refresh();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // A failed probe after the install makes the whole run an error, even though Blender reported
    // the package as installed.
    if (!failure.empty()) {
        if (alive) {
            setError(failure);
        }
        co_return PluginInstallState::error;
    }
    co_return PluginInstallState::idle;
}

// The header declares these instantiations extern, so files that include it generate no code of
// their own and link to the members built here.
template class AddonPluginController<LinkAddon>;
template class AddonPluginController<AssetPrepAddon>;

} // namespace qh::blender
