/*
 * Drives the remote configuration controller through sign-in and sign-out against a local test
 * service: fallbacks first, then the defaults of the asset, then a cached answer if there is one,
 * then the network's. A test moves the controller by setting the account phase and then waits, by
 * state or by log line, for the asynchronous fetch to end. The fixture's container, phase holder,
 * watch and list of states are shared by its helpers. Whatever the cache should hold has to be
 * written before the phase becomes authenticated, because that change starts the loading.
 */
#include "app/services/remote_config_controller.h"
#include "app/services/remote_config_repository.h"
#include "app/settings_wiring.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "ui/dialogs/render_dialog.h"
#include "ui/remote_config_port.h"

#include "app_test_support.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QTest>

namespace qh::app {
namespace {

using backend::graphql::DataSource;
using backend::graphql::FetchPolicy;
using core::Json;
using core::LogLevel;
using namespace std::chrono_literals;

// The inner data is a text that itself holds JSON, so it has to be parsed apart from the reply
// around it. That lets a test send a well-formed reply whose configuration is unreadable.
Json answer(std::int64_t version, const std::string& data)
{
    return {{"getRemoteConfigLatest",
             {{"__typename", "RemoteConfig"}, {"version", version}, {"created_at", "2026-01-01T00:00:00Z"},
              {"data", data}}}};
}

class RemoteConfigTest : public ::testing::Test {
protected:
    // The repository override has to be in place before the watch, which builds the controller; a
    // controller built earlier would hold a repository with the normal time limit.
    void SetUp() override
    {
        test::useService(container, service, home);
        // A short time limit keeps the tests of a silent network fast.
        container.overrideWith(remoteConfigRepositoryProvider, [](core::Ref& ref) {
            return std::make_unique<RemoteConfigRepository>(ref.container(), 400ms);
        });
        phase = container.read(accountPhaseProvider);
        // As the flow view does: the controller exists before anyone signs in.
        watch = container.watch(remoteConfigStateProvider);
    }

    // Asks the container anew on each call, because a sign-out replaces the controller. A pointer
    // kept from before would go on showing the old, unmounted one.
    std::shared_ptr<RemoteConfigController> config() { return container.read(remoteConfigStateProvider); }

    // Puts an answer into the persisted GraphQL cache, as an earlier run would have.
    void cacheAnswer(const Json& data)
    {
        // The entry is stored under the request that remoteConfigRequest builds, so a later fetch
        // with that same request finds it. Writing again for the same request replaces the answer,
        // which the loop over broken documents relies on.
        container.read(backend::graphql::graphqlCacheProvider)
            ->writeQuery(remoteConfigRequest(FetchPolicy::cacheAndNetwork, 10s), data);
    }

    // Follows the controller across replacements and records every state.
    void record()
    {
        // Assigning to watch drops the plain watch taken in SetUp. The current state is delivered
        // at once, so states[0] is the state from before the sign-in and later indices count from
        // there.
        watch = container.listen(
            remoteConfigStateProvider, [this](const RemoteConfigState& s) { states.push_back(s); },
            core::Subscribe::withCurrent);
    }

    bool waitLoadedFrom(DataSource source)
    {
        // The controller is read again on each turn of the wait. Cached and network answers both
        // give a RemoteConfigLoaded, so the source has to be compared too; in the other states
        // get_if gives null and the wait goes on.
        return test::waitUntil([&] {
            const auto* loaded = std::get_if<RemoteConfigLoaded>(&config()->state());
            return loaded && loaded->dataSource == source;
        });
    }

    // Members are destroyed in reverse order: the watch goes before the container, and the
    // container before the service and the home folder it was set up with.
    test::TempHome home;
    test::LocalServiceRun service;
    core::ProviderContainer container;
    std::shared_ptr<AccountPhaseHolder> phase;
    core::Watch<RemoteConfigController> watch;
    // Filled only after record() was called. A full run gives uninitialized, defaults, cached
    // answer, network answer; without a cached answer the third entry is missing.
    std::vector<RemoteConfigState> states;
};

TEST_F(RemoteConfigTest, BeforeSignInEveryGetterGivesItsFallbackSilently)
{
    test::LogCapture log("remote_config_controller");
    phase->set(AccountPhase::other); // anonymous or unknown: nothing starts
    auto c = config();
    EXPECT_EQ(c->getInt("windows_minimum_app_version"), 0);
    EXPECT_EQ(c->getString("update_message"), "");
    EXPECT_EQ(c->getDouble("render_time_per_token"), 0.0);
    // This reader has a fallback of its own, 1.0.0, where the service's configuration gives 4.4.3.
    EXPECT_EQ(sceneHeaderTargetBuilderVersion(c->state()), "1.0.0");
    EXPECT_EQ(toString(c->state()), "RemoteConfigState.uninitialized()");
    // Once defaults or an answer are loaded, a key that is not found logs a warning. Before
    // sign-in the same kind of lookup must stay quiet, hence the count of zero.
    EXPECT_EQ(log.count(), 0u);
}

TEST_F(RemoteConfigTest, SignInLoadsDefaultsThenTheNetworkAnswer)
{
    test::LogCapture log("remote_config_controller");
    record();
    phase->set(AccountPhase::authenticated);
    ASSERT_TRUE(waitLoadedFrom(DataSource::network));

    // The exact count matters: with nothing cached, no state may come between the defaults and the
    // network answer, and none may be sent twice.
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<RemoteConfigUninitialized>(states[0]));
    ASSERT_TRUE(std::holds_alternative<RemoteConfigDefaultsLoaded>(states[1]));
    EXPECT_EQ(std::get<RemoteConfigDefaultsLoaded>(states[1]).defaultEntries,
              Json::parse(readRemoteConfigDefaultsAsset()));
    const auto& loaded = std::get<RemoteConfigLoaded>(states[2]);
    EXPECT_EQ(loaded.version, 3);

    auto c = config();
    EXPECT_EQ(c->getInt("windows_minimum_app_version"), 1);
    EXPECT_EQ(c->getString("update_message"), "Please update Quorvel Hub to keep working.");
    EXPECT_EQ(c->getDouble("render_resolution_720_multiplier"), 0.75);
    EXPECT_EQ(sceneHeaderTargetBuilderVersion(c->state()), "4.4.3");
    // The key is in neither the loaded entries nor the asset, so the getter falls back to 0.0 and
    // the warning names the loaded version, 3.
    EXPECT_EQ(c->getDouble("no_such_key"), 0.0);
    EXPECT_TRUE(log.contains(LogLevel::warning, "no_such_key not found in loaded (version=3) or default!"));
    EXPECT_TRUE(log.contains(LogLevel::info, "remote config version=3 found datasource=network"));
    // rfind with position 0 matches only at the start, so this pins the beginning of the text and
    // leaves the printed entries open.
    EXPECT_EQ(toString(states[2]).rfind("RemoteConfigState.loaded(version: 3, defaultEntries: {", 0), 0u);
}

TEST_F(RemoteConfigTest, ACachedAnswerIsShownFirstThenReplacedByTheNetworkAnswer)
{
    cacheAnswer(answer(2, R"({"entries": {"update_message": "from the cache"}})"));
    record();
    phase->set(AccountPhase::authenticated);
    ASSERT_TRUE(waitLoadedFrom(DataSource::network));

    // Uninitialized, defaults, cached version 2, network version 3: the cached answer adds one
    // state to the three of a sign-in with an empty cache.
    ASSERT_EQ(states.size(), 4u);
    const auto& cached = std::get<RemoteConfigLoaded>(states[2]);
    EXPECT_EQ(cached.dataSource, DataSource::cache);
    EXPECT_EQ(cached.version, 2);
    // The loaded entries are the object under "entries", without the wrapper and without the
    // defaults mixed in; those are looked up separately.
    EXPECT_EQ(cached.entries, Json({{"update_message", "from the cache"}}));
    EXPECT_EQ(std::get<RemoteConfigLoaded>(states[3]).version, 3);
    EXPECT_EQ(config()->getString("update_message"), "Please update Quorvel Hub to keep working.");
}

TEST_F(RemoteConfigTest, CachedEntriesStayWhenTheNetworkFailsAndGettersReadThemStrictly)
{
    // Defaults: render_time_per_token "10.0", direction_light_intensity "3.0".
    cacheAnswer(answer(2, R"({"entries": {"render_time_per_token": 1.5, "exposure_offset": "abc",
                                         "exposure_scale_value": null, "windows_minimum_app_version": "12",
                                         "update_message": "cached", "render_resolution_4k_multiplier": "2.5e0"},
                              "other": true})"));
    // Ten failures in a row, so that a repeated request within the time limit would be refused as
    // well and the network cannot win late.
    service.client().failNext("/graphql", 503, 10);
    test::LogCapture log("remote_config_controller");
    phase->set(AccountPhase::authenticated);
    ASSERT_TRUE(waitLoadedFrom(DataSource::cache));
    // The failed fetch leaves the cached state as it is, so there is no new state to wait for and
    // the wait goes by the log line instead.
    ASSERT_TRUE(test::waitUntil(
        [&] { return log.contains(LogLevel::warning, "error fetching remote config from network, using defaults"); }));
    EXPECT_TRUE(log.contains(LogLevel::warning, "A timeout occured"));
    auto c = config();
    EXPECT_EQ(std::get<RemoteConfigLoaded>(c->state()).version, 2);

    // logsError tells whether the getter must log a severe line for the key. That separates a
    // value that is there but unusable from one that is merely absent, though both may give 0.0.
    struct Case {
        const char* key;
        double expected;
        bool logsError;
    };
    // An entry in the answer decides even when it is unusable: render_time_per_token is the number
    // 1.5 there, so the result is 0.0 with an error, although the asset has "10.0". The asset is
    // asked only for keys the answer lacks, as with direction_light_intensity, which gives 3.0.
    const Case cases[] = {
        {"render_time_per_token", 0.0, true},              // a number, not a text: no fall-back to the asset
        {"exposure_offset", 0.0, true},                    // a text that is no number
        {"exposure_scale_value", 0.0, true},               // null
        {"direction_light_intensity", 3.0, false},         // only in the asset
        {"render_resolution_4k_multiplier", 2.5, false},   // exponent form
        {"missing_everywhere", 0.0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(c->getDouble(k.key), k.expected);
        // The comparison works both ways, so an error logged for a key that should be quiet fails
        // the test as well.
        EXPECT_EQ(log.contains(LogLevel::severe, std::string("error getting ") + k.key), k.logsError);
    }
    EXPECT_EQ(c->getInt("windows_minimum_app_version"), 12);
    // The same text, "2.5e0", gave 2.5 as a real number above. As an integer it is refused whole
    // and not cut down to 2.
    EXPECT_EQ(c->getInt("render_resolution_4k_multiplier"), 0); // not an integer text
    EXPECT_EQ(c->getString("update_message"), "cached");
    // The number 1.5 is not turned into a text; the string getter is as strict as the numeric
    // ones.
    EXPECT_EQ(c->getString("render_time_per_token"), "");
}

TEST_F(RemoteConfigTest, WithoutCacheOrNetworkTheDefaultsStay)
{
    service.client().failNext("/graphql", 503, 10);
    test::LogCapture log("remote_config_controller");
    phase->set(AccountPhase::authenticated);
    // This line names both the network and the cache, unlike the one logged when a cached answer
    // is already showing.
    ASSERT_TRUE(test::waitUntil([&] {
        return log.contains(LogLevel::warning, "error fetching remote config from network and cache, using defaults");
    }));

    EXPECT_TRUE(log.contains(LogLevel::warning, "A timeout occured"));
    auto c = config();
    // The state stays at the defaults, so a lookup goes straight to the asset: "10.0" is read as
    // 10.0.
    ASSERT_TRUE(std::holds_alternative<RemoteConfigDefaultsLoaded>(c->state()));
    EXPECT_EQ(c->getDouble("render_time_per_token"), 10.0);
    EXPECT_EQ(c->getDouble("not_in_the_asset"), 0.0);
    EXPECT_TRUE(log.contains(LogLevel::warning, "not_in_the_asset not found in defaults!"));
}

TEST_F(RemoteConfigTest, AnAnswerThatIsNoConfigurationCountsAsAFailedFetch)
{
    // Each document fails at another point: a text that is no JSON, an object without entries,
    // entries that are a list, and a list where the object should be.
    const char* documents[] = {"not json", "{}", R"({"entries": []})", R"(["entries"])"};
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        // The phase goes back first, so that the controller rebuilt by the invalidation stays idle
        // until the new answer is cached and the log capture stands.
        phase->set(AccountPhase::other);
        cacheAnswer(answer(7, document));
        container.invalidate(remoteConfigStateProvider);
        // A new capture for each document; with a shared one the wait below would be satisfied by
        // the line of the turn before.
        test::LogCapture log("remote_config_controller");
        phase->set(AccountPhase::authenticated);
        ASSERT_TRUE(test::waitUntil([&] {
            return log.contains(LogLevel::warning, "error fetching remote config from network and cache");
        }));
        // No network refetch follows a cached answer that failed.
        QTest::qWait(50);
        // The service itself would answer with a good configuration, so a refetch during the wait
        // would show here as a loaded state.
        EXPECT_TRUE(std::holds_alternative<RemoteConfigDefaultsLoaded>(config()->state()));
    }
}

TEST_F(RemoteConfigTest, SignOutStartsOverAndTheNextSignInReadsTheCacheFirst)
{
    phase->set(AccountPhase::authenticated);
    ASSERT_TRUE(waitLoadedFrom(DataSource::network));
    // Holding the old controller keeps it alive past the sign-out, so that it can still be asked
    // whether it is mounted and its address cannot be taken by the new one.
    auto first = config();

    phase->set(AccountPhase::loggedOut);
    EXPECT_FALSE(first->mounted());
    auto second = config();
    EXPECT_NE(second.get(), first.get());
    EXPECT_TRUE(std::holds_alternative<RemoteConfigUninitialized>(second->state()));
    EXPECT_EQ(second->getInt("windows_minimum_app_version"), 0);

    record();
    phase->set(AccountPhase::authenticated);
    ASSERT_TRUE(waitLoadedFrom(DataSource::network));
    // Recording began after the sign-out, so the list holds the second sign-in alone:
    // uninitialized, defaults, the answer cached by the first sign-in, then the network's.
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(std::get<RemoteConfigLoaded>(states[2]).dataSource, DataSource::cache);
}

TEST_F(RemoteConfigTest, AnAnswerArrivingAfterSignOutIsDropped)
{
    // The reply is held for 300 ms, and the test later waits 600 ms, so the reply falls due well
    // inside that wait and after the sign-out.
    service.client().send(QStringLiteral("/_test/hold-next"), {{"path", "/graphql"}, {"ms", 300}, {"count", 1}});
    phase->set(AccountPhase::authenticated);
    auto first = config();
    // Checked without waiting: the defaults are loaded within the phase change itself, and only
    // the fetch is asynchronous.
    ASSERT_TRUE(std::holds_alternative<RemoteConfigDefaultsLoaded>(first->state()));
    phase->set(AccountPhase::loggedOut);
    // Gives up the test's own reference, so that it does not keep the old controller alive while
    // the reply is still on its way.
    first.reset();
    QTest::qWait(600);
    EXPECT_TRUE(std::holds_alternative<RemoteConfigUninitialized>(config()->state()));
}

TEST_F(RemoteConfigTest, ABrokenDefaultsAssetLeavesTheStateUninitializedAndFetchesNothing)
{
    // Not being JSON is one way to be broken; the list and the number 42 do parse, but they are no
    // object with entries.
    const char* assets[] = {"", "{ not json", R"(["a list"])", "42"};
    for (const char* asset : assets) {
        SCOPED_TRACE(asset);
        const auto before = service.client().get(QStringLiteral("/_test/requests")).size();
        // Built by hand rather than by the container, so that the asset reader can be replaced.
        // The phase change is then passed in by a direct call.
        RemoteConfigController c(container.read(remoteConfigRepositoryProvider), [asset] { return std::string(asset); },
                                 {});
        c.onAccountPhase(AccountPhase::authenticated);
        QTest::qWait(20);
        EXPECT_TRUE(std::holds_alternative<RemoteConfigUninitialized>(c.state()));
        EXPECT_EQ(c.getString("update_message"), "");
        // Equal sizes show that no request went out for the broken asset, and also that asking for
        // the list adds nothing to it.
        EXPECT_EQ(service.client().get(QStringLiteral("/_test/requests")).size(), before + 0);
    }
}

TEST_F(RemoteConfigTest, TheScreensPortFollowsTheConfigurationAcrossSignOut)
{
    using Kind = ui::RemoteConfigStatus::Kind;
    // Connects the screens' port to the controller. Without this step the port is the default one,
    // which never loads, as the next test shows.
    installSettingsWiring(container);
    std::vector<ui::RemoteConfigStatus> seen;
    auto port = container.listen(
        ui::remoteConfigPortProvider,
        [&](const ui::RemoteConfigStatus& s) { seen.push_back(s); },
        core::Subscribe::withCurrent);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back().kind, Kind::uninitialized);
    EXPECT_EQ(port->getString("update_message"), "");

    phase->set(AccountPhase::authenticated);
    ASSERT_TRUE(test::waitUntil([&] { return port->state().loaded(); }));
    // Uninitialized, defaults loaded, loaded. The port passes on each step of the controller, not
    // only the last one.
    ASSERT_EQ(seen.size(), 3u);
    // The defaults alone are no loaded configuration: their entries are not offered.
    EXPECT_EQ(seen[1].kind, Kind::defaultsLoaded);
    // The asset does hold this key. loadedText still gives nothing, since it answers only from a
    // loaded configuration.
    EXPECT_FALSE(seen[1].loadedText("target_builder_version"));
    EXPECT_EQ(seen[1].version, 0);
    EXPECT_EQ(port->state().version, 3);
    EXPECT_EQ(port->state().loadedText("target_builder_version"), "4.4.3");
    EXPECT_FALSE(port->state().loadedText("no_such_key"));
    EXPECT_EQ(port->getDouble("render_resolution_720_multiplier"), 0.75);
    EXPECT_EQ(port->getInt("windows_minimum_app_version"), 1);
    EXPECT_EQ(container.read(ui::renderEstimateConfigProvider)->getDouble("render_resolution_720_multiplier"), 0.75);

    // Sign-out replaces the controller; the port stays and reads the new one.
    auto before = port.get();
    phase->set(AccountPhase::loggedOut);
    // The same object before and after, so a screen may keep its port across a sign-out and needs
    // no new subscription.
    EXPECT_EQ(port.get(), before);
    EXPECT_EQ(port->state().kind, Kind::uninitialized);
    EXPECT_EQ(port->getString("update_message"), "");
    phase->set(AccountPhase::authenticated);
    ASSERT_TRUE(test::waitUntil([&] { return port->state().loaded(); }));
    // The first sign-in left the network's answer in the cache, so the text is the same whether
    // the cached or the new answer is showing.
    EXPECT_EQ(port->getString("update_message"), "Please update Quorvel Hub to keep working.");
    // The second sign-in loads from the cache first and then asks the network
    // again; the test ends once that request has, not while its reply is due.
    EXPECT_TRUE(waitLoadedFrom(DataSource::network));
}

// With no wiring installed both providers still give usable objects, which answer each lookup here
// with the fallback. A screen can therefore be built without the app around it.
TEST(RemoteConfigPortDefault, ReadsNothingAndNeverLoads)
{
    core::ProviderContainer container;
    auto port = container.read(ui::remoteConfigPortProvider);
    EXPECT_FALSE(port->state().loaded());
    EXPECT_FALSE(port->state().loadedText("target_builder_version"));
    EXPECT_EQ(port->getDouble("render_resolution_720_multiplier"), 0.0);
    EXPECT_EQ(container.read(ui::renderEstimateConfigProvider)->getString("update_message"), "");
}

TEST(RemoteConfigDefaults, TheAssetHoldsEveryKeyAsAParsableText)
{
    const Json defaults = Json::parse(readRemoteConfigDefaultsAsset());
    // The keys that have to read as real numbers. They are kept as texts because the getters
    // expect texts and refuse a JSON number.
    const char* reals[] = {"exposure_offset", "exposure_scale_value", "direction_light_intensity",
                           "direct_sun_hdri_intensity_multiplier", "render_time_estimate_slope",
                           "render_time_estimate_intercept", "render_time_per_token", "render_time_still_multiplier",
                           "render_frame_file_format_png_multiplier", "render_frame_file_format_open_exr_multiplier",
                           "render_frame_file_format_open_exr_multilayer_multiplier",
                           "render_resolution_720_multiplier", "render_resolution_1080_multiplier",
                           "render_resolution_2k_multiplier", "render_resolution_4k_multiplier"};
    for (const char* key : reals) {
        SCOPED_TRACE(key);
        // An ASSERT and not an EXPECT, because the next line indexes the constant object, which
        // must not be done with a missing key.
        ASSERT_TRUE(defaults.contains(key) && defaults[key].is_string());
        // std::stod throws when the text does not start with a number or the value is out of
        // range.
        EXPECT_NO_THROW((void)std::stod(defaults[key].get<std::string>()));
    }
    // These are checked for being texts only; a message or a version such as 4.4.3 is no real
    // number.
    for (const char* key : {"windows_minimum_app_version", "update_message", "target_builder_version"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(defaults.contains(key) && defaults[key].is_string());
    }
}

} // namespace
} // namespace qh::app
