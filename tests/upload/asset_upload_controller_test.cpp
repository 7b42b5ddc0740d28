// A new source version of an existing asset against the local service: which
// files are taken, a drop while one uploads, the version body with its three
// nulls, a retry that resends it, the new version in the cache, and the calls
// a state does not handle.

#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "core/files/path_text.h"
#include "upload/asset_upload_controller.h"
#include "upload_fixture.h"

namespace qh::upload::test {
namespace {

// The whole path must end in a known extension, compared case by case: .BLEND and .GLB are
// refused. For /x/scene.blend.zip the ending .zip decides although .blend stands before it, and
// the dot in the folder of /x.glb/README does not count, so that file has no kind.
TEST(AssetUploadFileTypeTest, KindByTheLastExtensionExactly)
{
    const std::vector<std::pair<std::string, std::optional<AssetUploadFileType>>> cases = {
        {"/x/scene.blend.zip", AssetUploadFileType::blendZip},
        {"/x/chair.blend", AssetUploadFileType::blender},
        {"/x/lamp.glb", AssetUploadFileType::glb},
        {"/x/plant.usdz", AssetUploadFileType::usdz},
        {"/x/Scene.BLEND", std::nullopt},
        {"/x/LAMP.GLB", std::nullopt},
        {"/x/README", std::nullopt},
        {"/x.glb/README", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(assetUploadFileTypeOf(path), expected);
    }
}

// Tests begin after initiateForSrcUpdate(), because a drop in the uninitialized state throws, as
// the last test shows.
class AssetUploadControllerTest : public UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        holder = container.read(assetUploadProvider);
        holder->initiateForSrcUpdate();
    }

    // Needs a holder that waits for a file. Returns the uid of the finished upload's slot, or an
    // empty string when the upload has not completed within 20 seconds: the EXPECT does not stop
    // the test, so a caller that needs the uid has to check it.
    std::string uploaded(const std::string& name)
    {
        holder->srcDoneDrop(core::toUtf8(makeFile(name, 40000)));
        EXPECT_TRUE(qh::test::waitUntil([&] { return holder->state().is<SrcUploadComplete>(); }, 20s))
            << holder->state().toString();
        const auto* done = holder->state().as<SrcUploadComplete>();
        return done ? done->srcUploadSlotUid : std::string();
    }

    // An empty result means that the call was accepted, so comparing with "" tests for acceptance.
    std::string unhandledText(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    std::shared_ptr<AssetUploadController> holder;
};

TEST_F(AssetUploadControllerTest, RefusesAFileOfAnotherKindAndTakesNoSecondFile)
{
    // The state is read straight after the call with no wait, so the refusal has to happen within
    // srcDoneDrop() itself.
    holder->srcDoneDrop("/x/Scene.BLEND");
    const auto* refused = holder->state().as<WaitingForSrcFile>();
    ASSERT_TRUE(refused && refused->error);
    EXPECT_EQ(refused->error->kind, AssetUploadError::Kind::invalidSrcFile);

    // The storage holds its answer, so the upload is still on when the second file comes.
    service.client().holdNext("/_upload/*", 1000);
    holder->srcDoneDrop(core::toUtf8(makeFile("lamp.glb", 40000)));
    ASSERT_TRUE(qh::test::waitUntil([&] { return holder->state().is<SrcUploading>(); }, 5s));
    // The exception text contains the state at the moment of the call, so the state is copied just
    // before the second drop.
    const AssetUploadState during = holder->state();
    EXPECT_EQ(unhandledText([&] { holder->srcDoneDrop("/x/other.glb"); }), "unhandled " + during.toString());
    // The second drop must not disturb the first: the running upload still completes, and one slot
    // in the log shows that no other upload was begun.
    EXPECT_TRUE(qh::test::waitUntil([&] { return holder->state().is<SrcUploadComplete>(); }, 20s));
    EXPECT_EQ(sent("/graphql", "CreateUploadSlot").size(), 1u);
}

TEST_F(AssetUploadControllerTest, CreatesTheVersionAndRetriesWithTheSameBody)
{
    // Its id goes out as from_composable_version_id, which tells the service what the new version
    // is made from.
    const model::ComposableVersion old = version(210);
    const std::string slot = uploaded("lamp.glb");
    ASSERT_FALSE(slot.empty());

    // One failure is queued, so the first attempt gets the 500 and the second gets through. The
    // text shown joins both parts of the body: message "The builder is busy" and code 17 give "The
    // builder is busy (17)".
    service.client().failNext(
        "/composable-api/v2/composable-versions/create", 500, 1, R"({"message":"The builder is busy","code":17})");
    holder->updateComposable(110, old);
    ASSERT_TRUE(qh::test::waitUntil([&] { return holder->state().is<AssetUpdateFailed>(); }, 20s))
        << holder->state().toString();
    EXPECT_EQ(holder->state().as<AssetUpdateFailed>()->error.message, "The builder is busy (17)");

    // No file is dropped in between: the failed state accepts updateComposable() again and still
    // knows the slot of the finished upload.
    holder->updateComposable(110, old);
    ASSERT_TRUE(qh::test::waitUntil([&] { return holder->state().is<AssetUpdated>(); }, 20s))
        << holder->state().toString();
    // The service logs the request it failed as well, hence two bodies.
    const std::vector<Json> bodies = sent("/composable-api/v2/composable-versions/create");
    ASSERT_EQ(bodies.size(), 2u);
    // A .glb fills the gltf slot key alone. The other three keys are sent as explicit nulls, and
    // the comparison would fail if one were left out.
    const Json expected = {{"name", "Asset Update"},
                           {"composable_id", 110},
                           {"composable_type_in",
                            {{"composable_type_key", "AssetComposableType"},
                             {"asset_type",
                              {{"from_composable_version_id", old.id},
                               {"asset_type_key", "GltfComposableAssetTypeIn"},
                               {"blend_src_upload_slot_uid", nullptr},
                               {"gltf_src_upload_slot_uid", slot},
                               {"usdz_src_upload_slot_uid", nullptr},
                               {"blend_zip_upload_slot_uid", nullptr}}}}}};
    EXPECT_EQ(bodies[0]["body"], expected) << bodies[0]["body"].dump();
    EXPECT_EQ(bodies[1]["body"], expected);
    // The state keeps the replaced version; the new one is in the cache.
    EXPECT_EQ(holder->state().as<AssetUpdated>()->oldComposableVersion, old);
    auto* db = qh::test::runTask(container.read(cache::cacheDatabaseProvider)->database());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->composableVersionWrappers().count(), 1);

    // A version made from a version that is no longer current is refused.
    holder->initiateForSrcUpdate();
    uploaded("lamp.glb");
    model::ComposableVersion stale = old;
    // Just the id differs from the version used above, so the request names 999 as its source.
    stale.id = 999;
    holder->updateComposable(110, stale);
    ASSERT_TRUE(qh::test::waitUntil([&] { return holder->state().is<AssetUpdateFailed>(); }, 20s));
}

TEST_F(AssetUploadControllerTest, CallsAStateDoesNotHandleChangeNothing)
{
    const model::ComposableVersion old = version(210);
    struct Case {
        const char* what;
        // Puts the holder into the state under test; it runs before the state is copied.
        std::function<void()> into;
    };
    const std::vector<Case> cases = {
        {"uninitialized", [&] { holder->resetAssetUpload(); }},
        {"waiting", [&] { holder->initiateForSrcUpdate(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.into();
        const AssetUploadState before = holder->state();
        EXPECT_EQ(unhandledText([&] { holder->updateComposable(110, old); }), "unhandled " + before.toString());
        EXPECT_EQ(holder->state(), before);
    }
    // The loop ended in the waiting state, where a drop is handled, so nothing is thrown.
    EXPECT_EQ(unhandledText([&] { holder->srcDoneDrop("/x/a.glb"); }), "");
    holder->resetAssetUpload();
    EXPECT_EQ(unhandledText([&] { holder->srcDoneDrop("/x/a.glb"); }), "unhandled AssetUploadState.uninitialized()");
    // The two calls that threw must not have reached the service either.
    EXPECT_TRUE(sent("/composable-api/v2/composable-versions/create").empty());
}

} // namespace
} // namespace qh::upload::test
