/*
 * Sets up a provider container for download and extraction tests, with its folder roots under a
 * temporary home and its preferences in memory. A test creates a SyncEnv, calls ready() before it
 * uses settings or scenes(), and may call quit() to see what happens when the container goes
 * first. The free functions write, read and count files for the checks.
 */
#pragma once
// A provider container on temporary folders, with the local settings in
// memory and the scene location resolved, for the download and extraction tests.

#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/provider.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "core/settings/scene_location_controller.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace qh::test {

class SyncEnv {
public:
    SyncEnv()
    {
        // The roots are copied into the factory below, because it runs on a later read, after this
        // constructor has returned.
        core::FolderRoots roots{
            home.sub("support"), home.sub("cache"), home.sub("documents"), home.sub("temp"), home.sub("config")};
        container.overrideWith(core::foldersProvider,
                               [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
        container.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
            return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
        });
    }

    // Waits until the settings are loaded and the scene location is known.
    void ready()
    {
        auto settings = container.read(core::localSettingsStateProvider);
        auto location = container.read(core::sceneLocationControllerProvider);
        // A timeout is recorded as a failure but does not stop the test, which goes on with
        // whatever state there is.
        EXPECT_TRUE(waitUntil([&] { return settings->state().isInitialized() && location->state().isInitialized(); },
                              std::chrono::seconds(10)));
    }

    std::shared_ptr<core::Folders> folders() { return container.read(core::foldersProvider); }
    std::filesystem::path store() { return folders()->depsPath(); }
    std::filesystem::path downloads() { return folders()->tmpDownloadDirectory(); }
    std::filesystem::path scenes()
    {
        // Call ready() first: the path comes from the controller's state, which is filled in by
        // then.
        return std::filesystem::path(
            container.read(core::sceneLocationControllerProvider)->state().defaultSceneLocationPath());
    }

    // Destroys the container, as the app does when it quits; `container`
    // must not be used afterwards.
    void quit() { m_owned.reset(); }

    TempHome home;

private:
    // Declared before `container`, because members are initialised in order and the reference is
    // bound to this object. Declared after `home`, so the container is destroyed before the
    // temporary home.
    std::unique_ptr<core::ProviderContainer> m_owned = std::make_unique<core::ProviderContainer>();

public:
    core::ProviderContainer& container = *m_owned;
};

inline void writeFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, the same as an empty file. Check that it
// exists where the difference matters.
inline std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts regular files at every depth. A missing folder sets `ec` and gives 0 instead of throwing,
// so a test can ask about a folder that was never made.
inline std::size_t fileCount(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
        n += it->is_regular_file() ? 1 : 0;
    }
    return n;
}

} // namespace qh::test
