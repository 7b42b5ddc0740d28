// libmpv is loaded when the first player is made. A library that cannot be
// loaded is reported as a start-up without it was (a severe record, a line on
// the standard error stream) and fails the player, not the app.
#include "media/mpv/mpv_media_library.h"
#include "media/mpv/mpv_player.h"
#include "media/video_controller_manager.h"

#include "core/clock.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace qh::media::mpv {
namespace {

const std::string kNotStarted = "the media library (libmpv) could not be started: ";

TEST(MpvMediaLibrary, ALibraryThatIsMissingOrNotLibmpvIsReportedOnceAndFailsEveryPlayer)
{
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"libmpv-not-installed.so.2", "libmpv-not-installed.so.2"},
        // Loads, but is not libmpv.
        {"libz.so.1", "libz.so.1 has no mpv_client_api_version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test::LogCapture log("mpv_media_library");
        const auto library = MpvMediaLibrary::load(c.file);
        EXPECT_FALSE(library->loaded());
        EXPECT_EQ(library->error().rfind(kNotStarted, 0), 0u) << library->error();
        EXPECT_NE(library->error().find(c.why), std::string::npos) << library->error();
        EXPECT_EQ(log.lines(core::LogLevel::severe), std::vector<std::string>{library->error()});

        // Every player fails with the reason, and the holder keeps no entry for it.
        VideoControllerManager manager(std::make_shared<core::SystemClock>(),
                                       std::make_shared<MpvPlayerFactory>(MpvOptions{}, library.get()));
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                test::runTask(manager.createPlayer("r-demo-video", "http://127.0.0.1:9/none.m3u8"));
                ADD_FAILURE() << "a player was made";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), library->error());
            }
        }
        EXPECT_EQ(manager.state().find(kSceneDetailKey), nullptr);
        EXPECT_EQ(log.lines(core::LogLevel::severe).size(), 1u) << "reported once, at the load";
    }
}

TEST(MpvMediaLibrary, TheRunsLibraryLoadsWithTheFirstPlayerAndStays)
{
    const std::string file = mpvLibraryFileName();
    EXPECT_EQ(file.rfind("libmpv.so.", 0), 0u);
    // Linked into nothing here: only the first player brings it in (unless an
    // earlier test of this process made one).
    if (void* early = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(early);
    } else {
        initMpvMediaLibrary();
        EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "the start-up step does not load it";
    }

    const CreatedPlayer created = MpvPlayerFactory(MpvOptions{.videoOutput = "null", .audioOutput = "null"}).create();
    ASSERT_TRUE(created.player);
    EXPECT_TRUE(MpvMediaLibrary::shared().loaded());
    EXPECT_TRUE(MpvMediaLibrary::shared().error().empty());
    void* loaded = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded != nullptr) {
        dlclose(loaded);
    }
    EXPECT_EQ(&MpvMediaLibrary::shared(), &MpvMediaLibrary::shared());
    created.player->dispose();
}

} // namespace
} // namespace qh::media::mpv
