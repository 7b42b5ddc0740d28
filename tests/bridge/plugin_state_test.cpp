// The bridge's state values: set equality, the connecting/connected
// distinction and the text forms the logs use.

#include "bridge/plugin_state.h"

#include <gtest/gtest.h>

namespace qh::bridge {
namespace {

// kConnecting and kConnected share platform, id "id-1" and composable 7, so only the variant, and
// the port that the connecting form does not have, can tell them apart. kOther differs from both
// in id, composable and port.
const PluginConnection kConnecting = PluginConnection::Connecting{{}, "id-1", 7};
const PluginConnection kConnected = PluginConnection::Connected{{}, "id-1", 7, 50000};
const PluginConnection kOther = PluginConnection::Connected{{}, "id-2", 8, 50001};

TEST(PluginStateValues, ConnectionSetsCompareAsSets)
{
    // The same two connections listed in opposite order. Both equality and hash must ignore that
    // order, since equal values with different hashes break lookups in hashed containers.
    const PluginState a = PluginState::Initialised{std::nullopt, 9001, {kConnected, kOther}};
    const PluginState b = PluginState::Initialised{std::nullopt, 9001, {kOther, kConnected}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // Each inequality changes one thing against a: the port (9002 for 9001), then a missing
    // connection, then the variant, as a default PluginState is uninitialised.
    EXPECT_NE(a, PluginState(PluginState::Initialised{std::nullopt, 9002, {kOther, kConnected}}));
    EXPECT_NE(a, PluginState(PluginState::Initialised{std::nullopt, 9001, {kConnected}}));
    EXPECT_NE(a, PluginState());
    EXPECT_NE(kConnecting, kConnected) << "same id and composable, different variants";
}

TEST(PluginStateValues, TextForms)
{
    // The timestamp is parsed from text and has to print back unchanged, with its milliseconds and
    // the trailing Z.
    PluginError error{
        "blender-open failed with exit code 3", core::DateTimeHelpers::parse("2026-01-02T03:04:05.000Z"), std::nullopt};
    EXPECT_EQ(PluginState().toString(), "PluginState.uninitialised()");
    EXPECT_EQ(
        PluginState(PluginState::Initialised{error, 9001, {kConnecting, kOther}}).toString(),
        "PluginState.initialised(error: PluginError(message: blender-open failed with exit code 3, timestamp: "
        "2026-01-02T03:04:05.000Z, pluginLogPath: null), appPort: 9001, connections: "
        "{PluginConnection.connecting(platform: SoftwarePlatform.blender(), connectionId: id-1, composableId: 7), "
        "PluginConnection.connected(platform: SoftwarePlatform.blender(), connectionId: id-2, composableId: 8, "
        "pluginPort: 50001)})");
    // An absent error prints as null and an empty set as a bare pair of braces.
    EXPECT_EQ(PluginState(PluginState::Initialised{std::nullopt, 9001, {}}).toString(),
              "PluginState.initialised(error: null, appPort: 9001, connections: {})");
    EXPECT_EQ(HTTPResponse::error("x").toString(), "HTTPResponse.error(message: x)");
    EXPECT_EQ(HTTPResponse::json(core::Json{{"a", 1}}).toString(), R"(HTTPResponse.json(response: {"a":1}))");
    EXPECT_NE(HTTPResponse::error("x"), HTTPResponse::json(core::Json::object()));
}

} // namespace
} // namespace qh::bridge
