/*
 * Adapts the app's storage, package and remote-configuration holders to the port types the
 * settings screens watch, by overriding the ports' providers in one container. Storage and
 * remote-configuration states flow one way: the adapter subscribes, a visitor turns each state
 * into the port's plain struct, and setState passes it on. Requests flow the other way, with a
 * clear or a typed getter forwarded to the holder behind. Package information is different: it is
 * read once, while its adapter is being built.
 */
#include "app/settings_wiring.h"

#include "app/services/deps_storage_controller.h"
#include "app/services/network_storage_controller.h"
#include "app/services/package_info_provider.h"
#include "app/services/remote_config_controller.h"
#include "core/logger.h"
#include "ui/remote_config_port.h"
#include "ui/screens/settings/storage_row_port.h"

#include <exception>
#include <stdexcept>

QH_LOGGER("settings_wiring");

namespace qh::app {

namespace {

// Merges several lambdas into one visitor for std::visit. The visitors below have no catch-all
// case, so a new state alternative that no lambda accepts stops the build instead of being shown
// wrongly.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The number carries a size for the loaded kind alone and the text is filled for the error kind
// alone, so a reader must look at the kind first. StorageLoaded with size 12.5 becomes {loaded,
// 12.5, {}}; once clearing starts the row is {clearing, 0.0, {}}, where 0.0 means no figure rather
// than an empty store.
ui::StorageRowState rowStateOf(const StorageState& state)
{
    using Kind = ui::StorageRowState::Kind;
    return std::visit(Overloaded{
                          [](const StorageUninitialized&) {
                              return ui::StorageRowState{Kind::uninitialized, 0.0, {}};
                          },
                          [](const StorageLoading&) {
                              return ui::StorageRowState{Kind::loading, 0.0, {}};
                          },
                          [](const StorageLoaded& s) {
                              return ui::StorageRowState{Kind::loaded, s.size, {}};
                          },
                          [](const StorageClearing&) {
                              return ui::StorageRowState{Kind::clearing, 0.0, {}};
                          },
                          [](const StorageError& s) {
                              return ui::StorageRowState{Kind::error, 0.0, s.error};
                          },
                      },
                      state);
}

// A storage holder's state mirrored into the row the tab watches. The row
// holds the holder, so the store is measured once per row and the holder
// lives as long as the tab (or a clear dialog) watches the row.
template <class Controller>
class StorageRowAdapter final : public ui::StorageRowPort {
public:
    explicit StorageRowAdapter(std::shared_ptr<Controller> controller) : m_controller(std::move(controller))
    {
        // The member is already initialised here, so a callback that runs during the subscription
        // finds it set.
        m_controller->subscribe(
            this,
            [this](const StorageState& s) {
                // Drops a state that arrives once the row is unmounted or onDispose has emptied
                // m_controller.
                if (mounted() && m_controller) {
                    setState(rowStateOf(s));
                }
            },
            core::Subscribe::withCurrent);
    }

    QCoro::Task<void> clearStorage() override
    {
        // This copy lives in the coroutine's frame, so the holder survives the wait below even
        // when onDispose resets the member meanwhile.
        std::shared_ptr<Controller> controller = m_controller;
        if (!controller) {
            // Thrown inside a coroutine, so the caller meets it on awaiting the task, not at the
            // call itself.
            throw std::logic_error("the storage row is no longer shown");
        }
        co_await controller->clearStorage();
    }

protected:
    // The row goes at once, its object later: the holder goes with the row,
    // so the next row measures afresh. A clear on its way holds its own.
    void onDispose() override { m_controller.reset(); }

private:
    // Null from onDispose on; until then it is shared with any clear in progress.
    std::shared_ptr<Controller> m_controller;
};

class PackageInfoAdapter final : public ui::PackageInfoPort {
public:
    // A failed read becomes a state with the error text instead of an exception leaving the
    // constructor, so the screen still gets a port to watch.
    explicit PackageInfoAdapter(core::Ref& ref)
    {
        ui::PackageInfoLookup lookup;
        try {
            // The kind is set after the read, so a read that throws never leaves a lookup marked
            // as loaded.
            lookup.info = *ref.read(packageInfoProvider);
            lookup.kind = ui::PackageInfoLookup::Kind::loaded;
        } catch (const std::exception& e) {
            logger.warning(std::string("no package information: ") + e.what());
            lookup.kind = ui::PackageInfoLookup::Kind::failed;
            lookup.error = e.what();
        }
        setState(std::move(lookup));
    }
};

// Version and entries come from the remote state only when it is loaded: version 7 gives {loaded,
// 7, entries}, while the defaults give version 0 and an empty object.
ui::RemoteConfigStatus statusOf(const RemoteConfigState& state)
{
    using Kind = ui::RemoteConfigStatus::Kind;
    return std::visit(Overloaded{
                          [](const RemoteConfigUninitialized&) { return ui::RemoteConfigStatus{}; },
                          [](const RemoteConfigDefaultsLoaded&) {
                              return ui::RemoteConfigStatus{Kind::defaultsLoaded, 0, core::Json::object()};
                          },
                          [](const RemoteConfigLoaded& s) {
                              return ui::RemoteConfigStatus{Kind::loaded, s.version, s.entries};
                          },
                      },
                      state);
}

// The screens' remote configuration: the app's controller, followed across
// its replacement at sign-out. The getters ask whichever controller is
// current, so a screen never reads one that was let go.
class RemoteConfigAdapter final : public ui::RemoteConfigPort {
public:
    explicit RemoteConfigAdapter(core::Ref& ref) : m_container(&ref.container())
    {
        ref.listen(
            remoteConfigStateProvider,
            [this](const RemoteConfigState& s) {
                if (mounted()) {
                    setState(statusOf(s));
                }
            },
            core::Subscribe::withCurrent);
    }

    double getDouble(std::string_view key) const override { return remoteConfigGetters(*m_container)->getDouble(key); }
    std::int64_t getInt(std::string_view key) const override { return remoteConfigGetters(*m_container)->getInt(key); }
    std::string getString(std::string_view key) const override
    {
        return remoteConfigGetters(*m_container)->getString(key);
    }

private:
    // Not owned. Each getter dereferences it, so the container must outlive this adapter.
    core::ProviderContainer* m_container;
};

} // namespace

void installSettingsWiring(core::ProviderContainer& container)
{
    // The storage factories pass a shared pointer to the holder into the row, which is what ties
    // the holder's life to the row's.
    container.overrideWith(ui::depsStorageRowProvider, [](core::Ref& ref) -> std::unique_ptr<ui::StorageRowPort> {
        return std::make_unique<StorageRowAdapter<DepsStorageController>>(ref.read(depsStorageControllerProvider));
    });
    container.overrideWith(ui::networkStorageRowProvider, [](core::Ref& ref) -> std::unique_ptr<ui::StorageRowPort> {
        return std::make_unique<StorageRowAdapter<NetworkStorageController>>(
            ref.read(networkStorageControllerProvider));
    });
    container.overrideWith(ui::packageInfoPortProvider, [](core::Ref& ref) -> std::unique_ptr<ui::PackageInfoPort> {
        return std::make_unique<PackageInfoAdapter>(ref);
    });
    container.overrideWith(ui::remoteConfigPortProvider, [](core::Ref& ref) -> std::unique_ptr<ui::RemoteConfigPort> {
        return std::make_unique<RemoteConfigAdapter>(ref);
    });
}

} // namespace qh::app
