// The new-asset form: when "Create Asset" is enabled, the creation checks in
// their order, the CreateComposable variables the service receives for each
// source kind and thumbnail setting, a refused creation, and the uploaded
// form as storage checks it.

#include "core/files/path_text.h"
#include "upload/asset_upload_dialog_controller.h"
#include "upload_fixture.h"

namespace qh::upload::test {
namespace {

// A finished source with fixed values, so that the form can be tested without a service or a file.
AssetSrcUploadState uploadedSource()
{
    return AssetSrcUploadComplete{"us-1", "/tmp/a.glb", AssetSrcUploadFileType::glb, std::nullopt};
}

// canCreate() is asked on plain form values here; no controller or container takes part.
TEST(AssetUploadDialogFormStateTest, CanCreate)
{
    struct Case {
        const char* what;
        std::optional<std::string> name;
        bool thumbnailEnabled;
        ImageUploadState thumbnail;
        AssetSrcUploadState source;
        // No value means that no colour was ever set, which differs from a colour with the wrong
        // length.
        std::optional<std::string> hex;
        bool expected;
    };
    const ImageUploadState uploaded = ImageUploadComplete{"/tmp/t.png", "us-2"};
    const ImageUploadState uploading = ImageUploading{"/tmp/t.png", 0.5};
    // The second row is the smallest form that passes: a finished source and a name, with the
    // colour ignored while the thumbnail is off. An empty name is refused like a missing one. With
    // the thumbnail on, its upload must be complete and the colour must have six hex digits in
    // either case, so #ABC fails.
    const std::vector<Case> cases = {
        {"fresh form", std::nullopt, false, ImageWaiting{}, WaitingForAssetSrcFile{}, std::nullopt, false},
        {"source, name, thumbnail off", "Chair", false, ImageWaiting{}, uploadedSource(), std::nullopt, true},
        {"name typed and deleted", "", false, ImageWaiting{}, uploadedSource(), std::nullopt, false},
        {"thumbnail on, #8E8E93", "Chair", true, uploaded, uploadedSource(), "#8E8E93", true},
        {"thumbnail on, #8e8e93", "Chair", true, uploaded, uploadedSource(), "#8e8e93", true},
        {"thumbnail on, #ABC", "Chair", true, uploaded, uploadedSource(), "#ABC", false},
        {"thumbnail on, no colour", "Chair", true, uploaded, uploadedSource(), std::nullopt, false},
        {"thumbnail still uploading", "Chair", true, uploading, uploadedSource(), "#8E8E93", false},
        {"source still uploading",
         "Chair",
         false,
         ImageWaiting{},
         AssetSrcUploading{"us-1", "/tmp/a.glb", AssetSrcUploadFileType::glb, std::nullopt, 0.4},
         std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new form for each row, so no value carries over from the row before.
        AssetUploadDialogFormState form;
        form.name = c.name;
        form.thumbnailEnabled = c.thumbnailEnabled;
        form.thumbnailUploadState = c.thumbnail;
        form.assetSrcUploadState = c.source;
        form.backgroundHex = c.hex;
        EXPECT_EQ(form.canCreate(), c.expected) << form.toString();
    }
}

// The timestamp takes part in the comparison. Two failures with the same text "x", one second
// apart, are unequal, so a repeated failure can be told from the first.
TEST(AssetUploadDialogFormStateTest, RepeatedFailuresAreDifferentValues)
{
    const core::Instant t1 = core::DateTimeHelpers::parse("2026-01-02T03:04:05.000Z");
    const AssetSrcUploadState a = WaitingForAssetSrcFile{AssetSrcUploadError{"x", t1}};
    const AssetSrcUploadState b = WaitingForAssetSrcFile{AssetSrcUploadError{"x", t1 + std::chrono::seconds(1)}};
    EXPECT_NE(a, b);
    // The parsed time must come back in the same form, with its three decimals and the Z.
    EXPECT_EQ(a.toString(),
              "AssetSrcUploadState.waitingForAssetSrcFile(error: AssetSrcUploadError.srcUploadFailure("
              "message: x, timestamp: 2026-01-02T03:04:05.000Z))");
}

class AssetUploadDialogTest : public UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        holder = container.read(assetUploadDialogProvider);
    }

    // Handing over an AssetSrcLoaded starts the upload, and the helper waits for its end. The kind
    // comes from the caller, not from the file name. A failed ASSERT leaves this helper but not
    // the test that called it.
    void uploadSource(const std::string& name, AssetSrcUploadFileType type)
    {
        const fs::path file = makeFile(name, 20000);
        holder->updateAssetState(AssetSrcLoaded{core::toUtf8(file), type, std::nullopt});
        ASSERT_TRUE(
            qh::test::waitUntil([&] { return holder->state().assetSrcUploadState.is<AssetSrcUploadComplete>(); }, 20s))
            << holder->state().toString();
    }

    // The task finishes with the upload, so no further wait is needed. The bytes are the pattern
    // from makeFile() and not a picture: this form takes thumb.png without decoding it.
    void uploadThumbnail()
    {
        const fs::path file = makeFile("thumb.png", 5000);
        qh::test::runTask(holder->updateThumbnail(core::toUtf8(file)));
        ASSERT_TRUE(holder->state().thumbnailUploadState.is<ImageUploadComplete>()) << holder->state().toString();
    }

    // Returns the text of the exception that ends the creation, or an empty string when it
    // succeeds. Tests use "" as the sign of success.
    std::string createFailure()
    {
        try {
            qh::test::runTask(holder->createComposable());
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    std::shared_ptr<AssetUploadDialogController> holder;
};

// The test repairs one fault at a time and expects the next check to speak: thumbnail, colour,
// source, name, description. At the first call both the thumbnail and the source are missing, and
// the thumbnail is reported.
TEST_F(AssetUploadDialogTest, CreationChecksInTheirOrderSendNothing)
{
    // The thumbnail still uploading comes before the missing source.
    holder->setThumbnailEnabled(true);
    holder->updateName("Chair");
    holder->updateDescription("d");
    // The condition is never true, so this simply waits 10 ms; the result does not matter.
    qh::test::waitUntil([] { return false; }, 10ms);
    EXPECT_EQ(createFailure(), "Thumbnail not uploaded");

    uploadSource("chair.blend", AssetSrcUploadFileType::blender);
    uploadThumbnail();
    // Five digits are refused by the creation check itself, not just by canCreate().
    holder->updateBackgroundHex("#12345");
    EXPECT_EQ(createFailure(), "Invalid background hexcode");
    // Three digits pass the creation check although the button stays off.
    holder->updateBackgroundHex("#ABC");
    EXPECT_FALSE(holder->state().canCreate());

    // Cancelling also drops a source whose upload has finished. That the missing source is now
    // reported shows that the colour check let #ABC through.
    holder->cancelAssetUpload();
    EXPECT_EQ(createFailure(), "Asset src not uploaded");
    uploadSource("chair.blend", AssetSrcUploadFileType::blender);
    // No value takes the name back to never typed.
    holder->updateName(std::nullopt);
    EXPECT_EQ(createFailure(), "Need name to create");
    holder->updateName("Chair");
    holder->updateDescription(std::nullopt);
    EXPECT_EQ(createFailure(), "Need description to create");
    // A failed check throws but does not change the creation state, so the form is not marked as
    // failed, and no request goes out.
    EXPECT_TRUE(holder->state().composableCreationState.is<WaitingForComposableCreation>());
    EXPECT_TRUE(sent("/graphql", "CreateComposable").empty());

    // A description typed and deleted is the empty text, which passes.
    holder->updateDescription("");
    EXPECT_EQ(createFailure(), "");
    const auto* created = holder->state().composableCreationState.as<CreatedComposable>();
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->composableUid);
}

// Unlike the body for a new version of an existing asset, this request carries just the slot key
// of its own kind and no nulls for the others.
TEST_F(AssetUploadDialogTest, CreateComposableVariablesPerSourceKind)
{
    struct Case {
        const char* file;
        AssetSrcUploadFileType type;
        // The pair of names that the service expects for this kind: the asset type and the key
        // that holds the slot uid.
        const char* key;
        const char* slotKey;
    };
    const std::vector<Case> cases = {
        {"a.blend", AssetSrcUploadFileType::blender, "BlenderComposableAssetTypeIn", "blend_src_upload_slot_uid"},
        {"a.glb", AssetSrcUploadFileType::glb, "GltfComposableAssetTypeIn", "gltf_src_upload_slot_uid"},
        {"a.usdz", AssetSrcUploadFileType::usdz, "UsdzComposableAssetTypeIn", "usdz_src_upload_slot_uid"},
        {"a.zip", AssetSrcUploadFileType::blendZip, "BlendZipComposableAssetTypeIn", "blend_zip_upload_slot_uid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Clears the source, name and creation result of the case before.
        holder->resetState();
        uploadSource(c.file, c.type);
        // Copied out before the creation changes the state that holds it.
        const std::string slot = holder->state().assetSrcUploadState.as<AssetSrcUploadComplete>()->srcUploadSlotUid;
        holder->updateName("Lamp");
        holder->updateDescription("A lamp");
        qh::test::runTask(holder->createComposable());
        // The log grows with each case, so the last entry belongs to this one.
        const Json vars = sent("/graphql", "CreateComposable").back()["body"]["variables"];
        // The comparison is for the whole object, so it also shows that no thumbnail or background
        // key is sent while the switch is off.
        const Json expected = {
            {"composable_in",
             {{"name", "Lamp"},
              {"composable_type_in",
               {{"composable_type_key", "AssetComposableType"},
                {"asset_type", {{"asset_type_key", c.key}, {c.slotKey, slot}, {"description", "A lamp"}}}}}}}};
        EXPECT_EQ(vars, expected) << vars.dump();
    }
}

TEST_F(AssetUploadDialogTest, ThumbnailKeysFollowTheSwitchWhenSent)
{
    uploadSource("lamp.glb", AssetSrcUploadFileType::glb);
    holder->setThumbnailEnabled(true);
    uploadThumbnail();
    const std::string thumbnailSlot = holder->state().thumbnailUploadState.as<ImageUploadComplete>()->uploadSlotUid;
    holder->updateBackgroundHex("#8E8E93");
    holder->updateName("Lamp");
    holder->updateDescription("d");
    qh::test::runTask(holder->createComposable());
    Json asset = sent("/graphql", "CreateComposable")
                     .back()["body"]["variables"]["composable_in"]["composable_type_in"]["asset_type"];
    // A missing key reads as null, so the test fails with a comparison rather than with an
    // exception.
    EXPECT_EQ(asset.value("thumbnail_upload_slot_uid", Json()), thumbnailSlot);
    EXPECT_EQ(asset.value("background_hex", Json()), "#8E8E93");

    // Switched off after the upload: neither key goes out; the background
    // colour and the switch outlive a reset.
    holder->setThumbnailEnabled(false);
    // A form that has already created a composable can be sent again without a reset, and its
    // source slot is used once more.
    qh::test::runTask(holder->createComposable());
    asset = sent("/graphql", "CreateComposable")
                .back()["body"]["variables"]["composable_in"]["composable_type_in"]["asset_type"];
    EXPECT_FALSE(asset.contains("thumbnail_upload_slot_uid")) << asset.dump();
    EXPECT_FALSE(asset.contains("background_hex")) << asset.dump();
    holder->resetState();
    EXPECT_EQ(holder->state().backgroundHex, "#8E8E93");
    EXPECT_FALSE(holder->state().thumbnailEnabled);
    EXPECT_TRUE(holder->state().assetSrcUploadState.is<WaitingForAssetSrcFile>());
}

TEST_F(AssetUploadDialogTest, RefusedCreationKeepsTheFormWithItsError)
{
    uploadSource("lamp.glb", AssetSrcUploadFileType::glb);
    holder->updateName("Lamp");
    holder->updateDescription("d");
    // The fault is tied to the operation as well as the path, because slot creation goes through
    // /graphql too.
    hook("fail-next", {{"path", "/graphql"}, {"operation", "CreateComposable"}, {"status", 503}});
    EXPECT_EQ(createFailure(), "Failed to connect to Quorvel.");
    // CreatedComposable stands for the end of an attempt, not for success: a refusal has an error
    // and no uid. Code that reads this state must look at the uid.
    const auto* failed = holder->state().composableCreationState.as<CreatedComposable>();
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->composableUid);
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->message, "Failed to connect to Quorvel.");
    // Sent again, it goes through creatingComposable once more and succeeds.
    EXPECT_EQ(createFailure(), "");
    EXPECT_TRUE(holder->state().composableCreationState.as<CreatedComposable>()->composableUid);
}

TEST_F(AssetUploadDialogTest, ACreationWhoseConnectionBreaksIsNotSentAgain)
{
    uploadSource("lamp.glb", AssetSrcUploadFileType::glb);
    holder->updateName("Lamp");
    holder->updateDescription("d");
    // The connection closes as the request arrives: whether the service
    // acted on it cannot be known, so it must not go out a second time.
    hook("cut-next", {{"path", "/graphql"}, {"bytes", 0}});
    EXPECT_EQ(createFailure(), "Failed to connect to Quorvel.");
    // With 0 bytes read the service never learns the operation, so the cut request is not listed
    // by name. A second attempt would be, since the fault applies once.
    EXPECT_TRUE(sent("/graphql", "CreateComposable").empty());
    // Cut requests are recognised by their cut_after entry. One cut and no named creation together
    // prove a single attempt.
    std::size_t cuts = 0;
    for (const Json& r : sent("/graphql")) {
        cuts += r.contains("cut_after") ? 1 : 0;
    }
    EXPECT_EQ(cuts, 1u);
}

TEST_F(AssetUploadDialogTest, TheFormReachesStorageAsItChecksIt)
{
    std::vector<double> progress;
    auto sub = holder->subscribe(nullptr, [&](const AssetUploadDialogFormState& s) {
        // States from before the slot is known have an empty uid and are passed over, so the list
        // holds the progress of the transfer itself.
        if (const auto* u = s.assetSrcUploadState.as<AssetSrcUploading>(); u && !u->srcUploadSlotUid.empty()) {
            progress.push_back(u->progress);
        }
    });
    // 2 * 1024 * 1024 + 17 is 2097169 bytes, which is no multiple of a usual block size, so the
    // last piece read is a partial one.
    const fs::path file = makeFile("big.blend", 2 * 1024 * 1024 + 17);
    holder->updateAssetState(AssetSrcLoaded{core::toUtf8(file), AssetSrcUploadFileType::blender, std::nullopt});
    ASSERT_TRUE(
        qh::test::waitUntil([&] { return holder->state().assetSrcUploadState.is<AssetSrcUploadComplete>(); }, 20s));
    // The listener writes to a local vector and the holder outlives this function, so the
    // connection has to end here.
    QObject::disconnect(sub);
    ASSERT_FALSE(progress.empty());
    // The last step must be exactly 1.0. Repeated values are allowed, steps backwards are not.
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    const std::vector<Json> uploads = sent("/_upload/");
    ASSERT_EQ(uploads.size(), 1u);
    const Json& form = uploads[0]["upload"];
    const Json slotIn = sent("/graphql", "CreateUploadSlot")[0]["body"]["variables"]["upload_slot_in"];
    // The checksum is the MD5 in base64, as md5Of() gives it, and the file class follows from the
    // source kind.
    EXPECT_EQ(slotIn, Json({{"checksum", md5Of(file)}, {"file_class", "asset_blend"}}));
    // Fields are kept as an array of pairs, so their order can be checked: success_action_status
    // is the fifth and last.
    ASSERT_EQ(form["fields"].size(), 5u);
    EXPECT_EQ(form["fields"][4], Json::array({"success_action_status", "204"}));
    // What arrived is compared with the file on disk, by content and by size.
    EXPECT_EQ(form["file_md5"], md5Of(file));
    EXPECT_EQ(form["file_size"], fs::file_size(file));
    // The declared length is header text, so it is parsed before it is compared with the number of
    // bytes that arrived.
    EXPECT_EQ(std::stoll(form["content_length"].get<std::string>()), uploads[0]["body_size"].get<long long>());
    // The file part carries the bare name, without the folder.
    EXPECT_NE(form["file_head"].get<std::string>().find("name=\"file\"; filename=\"big.blend\""), std::string::npos);
}

} // namespace
} // namespace qh::upload::test
