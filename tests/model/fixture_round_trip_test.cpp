// Full records of every kind, as the service and the cache carry them: each
// fixture is written in the form the app writes, so reading and writing it
// again must reproduce it byte for byte.

#include "model/ar_sky.h"
#include "model/composable.h"
#include "model/composable_peek.h"
#include "model/composable_version.h"
#include "model/creator_full.h"
#include "model/job.h"
#include "model/render.h"
#include "model/render_token_transaction.h"
#include "model/splat.h"
#include "model/take.h"
#include "model/workspace.h"

#include "model_fixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace qh::model {
namespace {

using test::expectRoundTrip;
using test::loadFixture;

// Pairs a fixture with its check. The std::function hides the record type, so one array can hold
// checks for unrelated types.
struct FixtureCase {
    const char* file;
    std::function<void(const core::Json&)> roundTrip;
};

// Builds the check for record type R. A file that holds an array is checked element by element and
// any other file as a single record, so the table needs no note of which form a fixture has.
template<class R>
std::function<void(const core::Json&)> each()
{
    return [](const core::Json& json) {
        if (json.is_array()) {
            for (std::size_t i = 0; i < json.size(); ++i) {
                // Adds the position to the failure message. The outer trace gives only the file
                // name, which doesn't say which of several records failed.
                SCOPED_TRACE("element " + std::to_string(i));
                expectRoundTrip<R>(json[i]);
            }
        } else {
            expectRoundTrip<R>(json);
        }
    };
}

TEST(FixtureRoundTrip, EveryFixtureWritesBackExactlyAndReadsAgainEqual)
{
    // A new fixture needs one row here, with the type that reads its records. Three files share
    // ComposableVersion because scenes and assets are variants inside that one type.
    const FixtureCase cases[] = {
        {"blender_scene_version.json", each<ComposableVersion>()},
        {"standard_scene_version.json", each<ComposableVersion>()},
        {"asset_versions.json", each<ComposableVersion>()},
        {"ar_skies.json", each<ARSky>()},
        {"splats.json", each<Splat>()},
        {"composable.json", each<Composable>()},
        {"creator_full.json", each<CreatorFull>()},
        {"workspace.json", each<Workspace>()},
        {"render_token_transactions.json", each<RenderTokenTransaction>()},
        {"composable_version_peeks.json", each<ComposableVersionPeekV2>()},
        {"takes.json", each<Take>()},
        {"renders.json", each<Render>()},
        {"jobs.json", each<Job>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The file is loaded inside the loop, after its name is on the trace, so a problem found
        // while loading or reading is reported under that name.
        c.roundTrip(loadFixture(c.file));
    }
}

TEST(FixtureRoundTrip, BlenderSceneVersionCarriesItsArchiveChain)
{
    const auto v = ComposableVersion::fromJson(loadFixture("blender_scene_version.json"));
    const auto* blender = v.composableType.blenderScene();
    // ASSERT stops the test here, because the next line dereferences the pointer. The same holds
    // for ready below.
    ASSERT_NE(blender, nullptr);
    const auto* ready = blender->blendSceneStatus.get<BlendSceneStatusReady>();
    ASSERT_NE(ready, nullptr);
    // The size must be certain before elements 0 and 1 are read.
    ASSERT_EQ(ready->blendDeltas.size(), 2u);
    // The order of the deltas is part of the check: d1 has to come before d2, as in the fixture.
    EXPECT_EQ(ready->blendDeltas[0].deltaDownloadUrl.find("d1.tar_delta") != std::string::npos, true);
    EXPECT_EQ(ready->blendDeltas[1].deltaDownloadUrl.find("d2.tar_delta") != std::string::npos, true);
    // The checksum stays in its base64 text form after reading, so it can be written back
    // unchanged.
    EXPECT_EQ(ready->blendFinalChecksum, "CQAAAAAAAAAAAAAAAAAAAA==");
    // Compares pointers, not contents: archiveChain has to hand out the ready status held inside
    // this version, not another object with equal values.
    EXPECT_EQ(blender->blendSceneStatus.archiveChain(), ready);
    // Asked at the top of the type tree, this has to reach the figures stored down in the scene's
    // ready status.
    EXPECT_EQ(v.composableType.performanceStats().totalRenderTimeS, 12.5);
    EXPECT_EQ(blender->fromComposableVersionId, 500);
    EXPECT_EQ(v.updatedFrom, PlatformType::blender);
    ASSERT_TRUE(v.arSky.has_value());
    EXPECT_TRUE(v.splat->status.is<SplatStatusDefault>());
}

TEST(FixtureRoundTrip, StandardSceneKeepsNodeAndOverrideKindsInOrder)
{
    const auto v = ComposableVersion::fromJson(loadFixture("standard_scene_version.json"));
    const auto* standard = v.composableType.standardScene();
    ASSERT_NE(standard, nullptr);
    std::vector<std::size_t> nodeKinds;
    // index() gives the position of the variant's active alternative, so the list records which
    // kind each node was read as, in file order.
    for (const auto& node : standard->resolution.nodes) {
        nodeKinds.push_back(node.value.index());
    }
    // Seven nodes with seven different indexes: each node is read as a kind of its own, and the
    // order is kept. Reordering the variant's alternatives would change these numbers.
    EXPECT_EQ(nodeKinds, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    // The node keeps the type text it was read with. The variant index alone could not give that
    // text back when the record is written.
    EXPECT_EQ(standard->resolution.nodes.back().discriminator, "HologramResolutionNode");
    std::vector<std::size_t> overrideKinds;
    for (const auto& o : standard->overrides) {
        overrideKinds.push_back(o.value.index());
    }
    // The same check for overrides: six entries, six kinds, in file order.
    EXPECT_EQ(overrideKinds, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(v.status.is<ComposableVersionStatusBuilding>());
    EXPECT_EQ(v.status.get<ComposableVersionStatusBuilding>()->stage, BuildingStage::testing);
}

TEST(FixtureRoundTrip, EachAssetKindReadsAsItsOwnVariant)
{
    const auto versions = loadFixture("asset_versions.json");
    // Makes sure that the loop sees all four elements and that versions[2] below exists.
    ASSERT_EQ(versions.size(), 4u);
    for (std::size_t i = 0; i < versions.size(); ++i) {
        SCOPED_TRACE(i);
        const auto v = ComposableVersion::fromJson(versions[i]);
        const auto* asset = v.composableType.assetType();
        ASSERT_NE(asset, nullptr);
        // The fixture is laid out so that element i holds the variant's alternative i. Moving an
        // element, or an alternative in the type, breaks this match.
        EXPECT_EQ(asset->value.index(), i);
    }
    const auto blendZip = ComposableVersion::fromJson(versions[2]);
    // Whether a time was marked as UTC is kept with it. This expiry was not, and the reader must
    // not set the flag by itself.
    EXPECT_FALSE(blendZip.composableType.assetType()->fields()->srcDownloadExpire.utc);
    EXPECT_EQ(blendZip.updatedFrom, PlatformType::unknown);
}

TEST(FixtureRoundTrip, ArSkiesAndSplatsCoverEveryStatus)
{
    const auto skies = loadFixture("ar_skies.json");
    std::vector<std::size_t> skyStatuses;
    for (const auto& j : skies) {
        skyStatuses.push_back(ARSky::fromJson(j).status.value.index());
    }
    // One sky for each status, in the order of the variant's alternatives.
    EXPECT_EQ(skyStatuses, (std::vector<std::size_t>{0, 1, 2, 3, 4}));

    const auto splats = loadFixture("splats.json");
    std::vector<std::size_t> splatStatuses;
    for (const auto& j : splats) {
        splatStatuses.push_back(Splat::fromJson(j).status.value.index());
    }
    // Ten splats cover the indexes 0 to 8. Positions 7 and 8 hold kinds 8 and 7, and the last one
    // repeats kind 1, so this order belongs to the fixture and not to the type.
    EXPECT_EQ(splatStatuses, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 8, 7, 1}));
    // Position 8 is the splat whose status index is 7 in the list above.
    const auto failed = Splat::fromJson(splats[8]);
    std::vector<std::size_t> artifactKinds;
    for (const auto& a : *failed.artifacts) {
        artifactKinds.push_back(a.artifactType.value.index());
    }
    EXPECT_EQ(artifactKinds, (std::vector<std::size_t>{2, 3, 4}));
    // No artifacts and an empty list must stay apart. Splats 1 and 9 have the same status kind,
    // but the first has no list and the second has one with nothing in it. Reading both alike
    // would change one of them when it is written back.
    EXPECT_FALSE(Splat::fromJson(splats[1]).artifacts.has_value());
    EXPECT_TRUE(Splat::fromJson(splats[9]).artifacts->empty());
}

TEST(FixtureRoundTrip, CreatorWithWorkspacesAndTokenBalances)
{
    const auto creator = CreatorFull::fromJson(loadFixture("creator_full.json"));
    ASSERT_EQ(creator.memberWorkspaces.size(), 3u);
    EXPECT_TRUE(creator.memberWorkspaces[0].status.is<WorkspaceStatusPrivate>());
    // A workspace whose status reads as unknown still takes its place in the list, so it doesn't
    // cost the creator the other workspaces.
    EXPECT_TRUE(creator.memberWorkspaces[1].status.is<WorkspaceStatusUnknown>());
    EXPECT_TRUE(creator.memberWorkspaces[2].status.is<WorkspaceStatusDeleted>());
    // The whole list is compared, so amounts, types and order all count. The 50 tokens of unknown
    // type are kept and not dropped.
    const std::vector<TokenTypeBalance> balances{{1000, TokenType::subscriptionCredit},
                                                 {200, TokenType::extraCredit},
                                                 {50, TokenType::unknown}};
    EXPECT_EQ(creator.renderTokenBalance.tokenBalances, balances);
    EXPECT_EQ(creator.suspension, CreatorSuspension{"Paused for review"});

    const auto workspace = Workspace::fromJson(loadFixture("workspace.json"));
    ASSERT_EQ(workspace.members.size(), 3u);
    // Permissions keep their order too: owner first, then admin.
    EXPECT_EQ(workspace.members[0].workspaceRoleData->rolePermissions,
              (std::vector{WorkspaceRolePermission::ownerRole, WorkspaceRolePermission::adminRole}));
    // Role data is optional, and a member without it is still a valid member.
    EXPECT_FALSE(workspace.members[2].workspaceRoleData.has_value());
}

} // namespace
} // namespace qh::model
