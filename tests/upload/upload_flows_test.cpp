// Every way an upload of each of the four flows can end, against the local
// service: the slot refused, the storage answering another status, the
// connection cut halfway, an unreadable file and a storage that never lets a
// connection open. Each ends in its flow's state with its text (the uploads
// give up on a connection after 10 s); a run that is replaced changes nothing
// afterwards.

#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "support/log_capture.h"
#include "upload/asset_upload_controller.h"
#include "upload/asset_upload_dialog_controller.h"
#include "upload/image_update_controller.h"
#include "upload_fixture.h"

#include <QImage>

#include <functional>
#include <memory>

// The two thumbnail flows pass this logger to core::spawn together with the update they start. The
// other two flows start their upload through a plain call on the controller.
QH_LOGGER("upload_flows_test");

namespace qh::upload::test {
namespace {

// What a test does to one run. status200 is a fault as well: the storage answers 200, and the new
// asset source row expects that to end as "Failed to upload src file (200)", so an ordinary 200 is
// no success there.
enum class Fault { none, slotRefused, status200, status403, cut, unreadable, neverOpens };

// Gives the second half of a test's name, so the text must be unique and made of letters, digits
// and underscores, as GoogleTest demands of parameter names. The switch has no default, which lets
// a compiler warn when a new enumerator is not handled.
const char* faultName(Fault f)
{
    switch (f) {
    case Fault::none:
        return "none";
    case Fault::slotRefused:
        return "slotRefused";
    case Fault::status200:
        return "status200";
    case Fault::status403:
        return "status403";
    case Fault::cut:
        return "cut";
    case Fault::unreadable:
        return "unreadable";
    case Fault::neverOpens:
        return "neverOpens";
    }
    return "?";
}

// One flow as a test drives it: start an upload of a file, read how it ended
// ("complete", "<variant>: <message>", or empty while it runs), replace it.
class Flow {
public:
    virtual ~Flow() = default;
    virtual std::string fileName() const = 0;
    // removeBeforeUpload matters to ThumbnailReplacement alone, which loads the file first and
    // uploads it in a second step. The other flows ignore it, and the test deletes their file
    // before calling start().
    virtual void start(const fs::path& file, bool removeBeforeUpload) = 0;
    // A loaded state that carries no error normally counts as still running, because a flow passes
    // through it on the way to its upload. That lets a test wait for any end with a single check
    // for non-empty text.
    virtual std::string ended() const = 0;
    virtual void replace() = 0;
};

class NewAssetSource final : public Flow {
public:
    explicit NewAssetSource(core::ProviderContainer& c) : m_holder(c.read(assetUploadDialogProvider)) {}
    std::string fileName() const override { return "model.blend"; }
    void start(const fs::path& file, bool) override
    {
        // Setting this state is the whole start: no separate upload call follows. The empty
        // optional leaves the state without an error, so ended() stays empty until the controller
        // moves on.
        m_holder->updateAssetState(AssetSrcLoaded{core::toUtf8(file), AssetSrcUploadFileType::blender, std::nullopt});
    }
    std::string ended() const override
    {
        const AssetSrcUploadState& s = m_holder->state().assetSrcUploadState;
        if (s.is<AssetSrcUploadComplete>()) {
            return "complete";
        }
        if (const auto* l = s.as<AssetSrcLoaded>(); l && l->error) {
            return "assetSrcLoaded: " + l->error->message;
        }
        // No row expects this end. Its own prefix makes a flow that drops back to waiting fail the
        // text comparison at once, with a readable reason, instead of running into the timeout.
        if (const auto* w = s.as<WaitingForAssetSrcFile>(); w && w->error) {
            return "waitingForAssetSrcFile: " + w->error->message;
        }
        return {};
    }
    void replace() override { m_holder->cancelAssetUpload(); }

private:
    std::shared_ptr<AssetUploadDialogController> m_holder;
};

class NewAssetThumbnail final : public Flow {
public:
    explicit NewAssetThumbnail(core::ProviderContainer& c) : m_holder(c.read(assetUploadDialogProvider)) {}
    std::string fileName() const override { return "thumb.png"; }
    void start(const fs::path& file, bool) override
    {
        // The spawned update is not waited for here; its outcome is read from the controller's
        // state by ended().
        core::spawn(m_holder->updateThumbnail(core::toUtf8(file)), "thumbnail upload", logger);
    }
    std::string ended() const override
    {
        const ImageUploadState& s = m_holder->state().thumbnailUploadState;
        if (s.is<ImageUploadComplete>()) {
            return "complete";
        }
        // Unlike the other flows, a loaded file without an error already counts as an end here and
        // gives "fileLoaded: " with nothing behind it. The test's check for a missing message is
        // what catches that case.
        if (const auto* l = s.as<ImageFileLoaded>()) {
            return "fileLoaded: " + l->error.value_or("");
        }
        return {};
    }
    void replace() override { m_holder->resetThumbnail(); }

private:
    std::shared_ptr<AssetUploadDialogController> m_holder;
};

class SourceVersion final : public Flow {
public:
    explicit SourceVersion(core::ProviderContainer& c) : m_holder(c.read(assetUploadProvider))
    {
        // The source update has to be open before srcDoneDrop() hands over a file. replace() makes
        // the same call again, which puts a new flow in place of the running one.
        m_holder->initiateForSrcUpdate();
    }
    std::string fileName() const override { return "model.glb"; }
    void start(const fs::path& file, bool) override { m_holder->srcDoneDrop(core::toUtf8(file)); }
    std::string ended() const override
    {
        const AssetUploadState& s = m_holder->state();
        if (s.is<SrcUploadComplete>()) {
            return "complete";
        }
        if (const auto* l = s.as<SrcFileLoaded>(); l && l->error) {
            return "srcFileLoaded: " + l->error->message;
        }
        return {};
    }
    void replace() override { m_holder->initiateForSrcUpdate(); }

private:
    std::shared_ptr<AssetUploadController> m_holder;
};

class ThumbnailReplacement final : public Flow {
public:
    // The only flow that works on an existing version: it is kept as a member because
    // updateThumbnail() needs it later, in start().
    ThumbnailReplacement(core::ProviderContainer& c, model::ComposableVersion version)
        : m_holder(c.read(imageUpdateProvider, ImageUpdateType::thumbnail)), m_version(std::move(version))
    {}
    std::string fileName() const override { return "cover.png"; }
    void start(const fs::path& file, bool removeBeforeUpload) override
    {
        m_holder->thumbnailDrop(core::toUtf8(file));
        // The upload may begin only once the picture is loaded. ASSERT_TRUE leaves just this
        // function when that fails, so no update is spawned and the test body goes on to its own
        // wait.
        ASSERT_TRUE(qh::test::waitUntil([&] { return m_holder->state().is<ImageUpdateFileLoaded>(); }, 20s))
            << m_holder->state().toString();
        // The file must still be there for the load above and gone for the upload below, so this
        // is the one moment at which removing it produces the unreadable case.
        if (removeBeforeUpload) {
            fs::remove(file);
        }
        core::spawn(m_holder->updateThumbnail(m_version), "thumbnail update", logger);
    }
    std::string ended() const override
    {
        const ImageUpdateState& s = m_holder->state();
        if (s.is<ImageUpdateUpdated>()) {
            return "complete";
        }
        if (const auto* l = s.as<ImageUpdateFileLoaded>(); l && l->error) {
            return "fileLoaded: " + l->error->message;
        }
        // The rows expect failures to return to the loaded file, where the user's picture is kept.
        // An end in updateFailed therefore shows up as a mismatch with its own prefix.
        if (const auto* f = s.as<ImageUpdateFailed>()) {
            return "updateFailed: " + f->error.message;
        }
        return {};
    }
    // The page closes: the holder goes.
    void replace() override { m_holder.reset(); }

private:
    std::shared_ptr<ImageUpdateController> m_holder;
    model::ComposableVersion m_version;
};

enum class FlowKind { newAssetSource, newAssetThumbnail, sourceVersion, thumbnailReplacement };

struct Row {
    FlowKind flow;
    Fault fault;
    std::string expected; // the end, or its beginning
};

std::string flowName(FlowKind k)
{
    switch (k) {
    case FlowKind::newAssetSource:
        return "NewAssetSource";
    case FlowKind::newAssetThumbnail:
        return "NewAssetThumbnail";
    case FlowKind::sourceVersion:
        return "SourceVersion";
    case FlowKind::thumbnailReplacement:
        return "ThumbnailReplacement";
    }
    return "?";
}

// Shared by the neverOpens rows. It fixes both the host of the silent port and the 10 s limit, so
// a change to either has to be repeated here.
const std::string kNoConnection = "Upload failed: no connection to 127.0.0.1 within 10 s";

std::vector<Row> rows()
{
    using F = FlowKind;
    // Each flow has six rows; the new asset source gets status200 where the others get status403.
    // Texts that stop after a colon leave the rest open, since the wording of a broken connection
    // or a file error is not fixed here. The new asset thumbnail's errors carry an extra
    // "Exception: ".
    return {
        {F::newAssetSource, Fault::none, "complete"},
        {F::newAssetSource, Fault::slotRefused, "assetSrcLoaded: Failed to connect to Quorvel."},
        {F::newAssetSource, Fault::status200, "assetSrcLoaded: Failed to upload src file (200)"},
        {F::newAssetSource, Fault::cut, "assetSrcLoaded: Upload failed: "},
        {F::newAssetSource, Fault::unreadable, "assetSrcLoaded: "},
        {F::newAssetSource, Fault::neverOpens, "assetSrcLoaded: " + kNoConnection},
        {F::newAssetThumbnail, Fault::none, "complete"},
        {F::newAssetThumbnail, Fault::slotRefused, "fileLoaded: Exception: Failed to connect to Quorvel."},
        {F::newAssetThumbnail, Fault::status403, "fileLoaded: Exception: Failed to upload thumbnail (403)"},
        {F::newAssetThumbnail, Fault::cut, "fileLoaded: Exception: Upload failed: "},
        {F::newAssetThumbnail, Fault::unreadable, "fileLoaded: Exception: "},
        {F::newAssetThumbnail, Fault::neverOpens, "fileLoaded: Exception: " + kNoConnection},
        {F::sourceVersion, Fault::none, "complete"},
        {F::sourceVersion, Fault::slotRefused, "srcFileLoaded: Failed to connect to Quorvel."},
        {F::sourceVersion, Fault::status403, "srcFileLoaded: Failed to upload src file (403)"},
        {F::sourceVersion, Fault::cut, "srcFileLoaded: Upload failed: "},
        {F::sourceVersion, Fault::unreadable, "srcFileLoaded: "},
        {F::sourceVersion, Fault::neverOpens, "srcFileLoaded: " + kNoConnection},
        {F::thumbnailReplacement, Fault::none, "complete"},
        {F::thumbnailReplacement, Fault::slotRefused, "fileLoaded: Failed to connect to Quorvel."},
        {F::thumbnailReplacement, Fault::status403, "fileLoaded: Failed to upload thumbnail (403)"},
        {F::thumbnailReplacement, Fault::cut, "fileLoaded: Upload failed: "},
        {F::thumbnailReplacement, Fault::unreadable, "fileLoaded: "},
        {F::thumbnailReplacement, Fault::neverOpens, "fileLoaded: " + kNoConnection},
    };
}

class UploadFlowsTest : public UploadFixture, public ::testing::WithParamInterface<Row> {
protected:
    std::unique_ptr<Flow> make(FlowKind kind)
    {
        switch (kind) {
        case FlowKind::newAssetSource:
            return std::make_unique<NewAssetSource>(container);
        case FlowKind::newAssetThumbnail:
            return std::make_unique<NewAssetThumbnail>(container);
        case FlowKind::sourceVersion:
            return std::make_unique<SourceVersion>(container);
        case FlowKind::thumbnailReplacement:
            return std::make_unique<ThumbnailReplacement>(container, version(210));
        }
        return nullptr;
    }

    // A file the flow takes: for a picture a noisy PNG, large enough that a
    // cut lands inside the body.
    fs::path fileFor(const Flow& flow, Fault fault)
    {
        const fs::path path = home.path() / flow.fileName();
        if (path.extension() == ".png") {
            // The cut comes after 64 * 1024 = 65,536 bytes. A 64-pixel square holds only 64 * 64 *
            // 3 = 12,288 bytes of colour and would be sent whole before that; a 640-pixel square
            // starts from 1,228,800 bytes before compression.
            const int side = fault == Fault::cut ? 640 : 64;
            QImage image(side, side, QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    image.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
                }
            }
            image.save(core::toQString(path), "PNG");
            return path;
        }
        // 64 KiB is exactly where the cut falls, so the usual size would leave nothing to
        // interrupt. The 3 MiB file is still well inside its body at that point.
        return makeFile(flow.fileName(), fault == Fault::cut ? 3 * 1024 * 1024 : 64 * 1024);
    }

    // A member, so the port stays held for the whole test, including the time the upload spends
    // trying to connect to it.
    SilentPort silent;
};

TEST_P(UploadFlowsTest, EndsInItsStateWithItsText)
{
    const Row& row = GetParam();
    std::unique_ptr<Flow> flow = make(row.flow);
    fs::path file = fileFor(*flow, row.fault);
    switch (row.fault) {
    case Fault::none:
        break;
    case Fault::slotRefused:
        // Limited to the CreateUploadSlot operation, so other GraphQL requests of the flow are not
        // the ones refused.
        hook("fail-next", {{"path", "/graphql"}, {"operation", "CreateUploadSlot"}, {"status", 503}});
        break;
    case Fault::status200:
        service.client().failNext("/_upload/*", 200, 1);
        break;
    case Fault::status403:
        service.client().failNext("/_upload/*", 403, 1, "<Error><Code>AccessDenied</Code></Error>");
        break;
    case Fault::cut:
        hook("cut-next", {{"path", "/_upload/*"}, {"bytes", 64 * 1024}});
        break;
    case Fault::unreadable:
        // ThumbnailReplacement would fail to load a file that is already gone; it removes the file
        // itself, through the flag given to start().
        if (row.flow != FlowKind::thumbnailReplacement) {
            fs::remove(file);
        }
        break;
    case Fault::neverOpens:
        // The slot is still granted by the local service. Only the storage address changes, so the
        // run gets as far as opening its connection.
        hook("upload-base", {{"url", silent.url()}});
        break;
    }
    // Set up before start(), so the "uploading " line cannot slip past, and at level fine because
    // that is the level the wait below looks for.
    qh::test::LogCapture uploads("upload_file", core::LogLevel::fine);
    flow->start(file, row.fault == Fault::unreadable);
    if (row.fault == Fault::neverOpens) {
        // The 11 s count from the connection attempt, which follows the slot.
        ASSERT_TRUE(qh::test::waitUntil([&] { return uploads.contains(core::LogLevel::fine, "uploading "); }, 20s));
    }
    // The uploads' own limit is 10 s; the wait leaves room for a machine busy
    // with other tests, where the 10 s timer fires late.
    const bool ended = qh::test::waitUntil([&] { return !flow->ended().empty(); },
                                           row.fault == Fault::none ? 30s : 20s);
    if (!ended) {
        // Nothing may be left running when the service and the loop go.
        flow->replace();
        // The condition never holds, which makes this a plain wait of 500 ms for the stopped run
        // to wind down.
        qh::test::waitUntil([] { return false; }, 500ms);
        FAIL() << "still running";
    }
    const std::string end = flow->ended();
    // rfind with position 0 looks only at the start, so this is a prefix test: it gives 0 when end
    // begins with the expected text and npos otherwise.
    EXPECT_EQ(end.rfind(row.expected, 0), 0u) << end;
    if (row.fault != Fault::none) {
        // Requires text after the first ": ". For "fileLoaded: " the size is 12 and the colon is
        // at 10, so 12 > 12 fails; one more character passes. "complete" has no colon, npos + 2
        // wraps to 1 and the check passes, but the prefix test above has already failed.
        EXPECT_GT(end.size(), end.find(": ") + 2) << "a failure without a message: " << end;
    }
    if (row.fault == Fault::cut) {
        // The body went once: the broken connection is not followed by a second attempt.
        std::size_t attempts = 0;
        for (const Json& r : sent("/_upload/")) {
            // A record with both keys still counts once, because the condition as a whole yields 1
            // or 0.
            attempts += r.contains("cut_after") || r.contains("method") ? 1 : 0;
        }
        EXPECT_EQ(attempts, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Flows, UploadFlowsTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // Yields names such as NewAssetSource_cut, which can be used to run a
                             // single case.
                             return flowName(info.param.flow) + "_" + faultName(info.param.fault);
                         });

// A run replaced while it sends (a cancel, a removed thumbnail, a new flow, a
// closed page) is stopped and never reaches the state again.
class ReplacedRunTest : public UploadFlowsTest {};

// Reuses make() and fileFor() from UploadFlowsTest, but the rows of that suite do not run here, as
// GoogleTest binds parameters to the suite name.
TEST_P(ReplacedRunTest, ChangesNothingAfterwards)
{
    std::unique_ptr<Flow> flow = make(GetParam().flow);
    const fs::path file = fileFor(*flow, Fault::none);
    // The storage takes its time answering, so the replacement comes mid-run.
    service.client().holdNext("/_upload/*", 1500);
    flow->start(file, false);
    // Waits until the storage has seen the request. Its answer is held for 1500 ms, so the
    // replacement falls between sending and answering.
    ASSERT_TRUE(qh::test::waitUntil([&] { return !sent("/_upload/").empty(); }, 10s));
    flow->replace();
    // ThumbnailReplacement has no controller left to ask after replace(), so an empty text takes
    // its place.
    const std::string after = GetParam().flow == FlowKind::thumbnailReplacement ? std::string() : flow->ended();
    // Outlasts the 1500 ms hold by a second, so a late answer would have time to reach the state
    // before the checks.
    qh::test::waitUntil([] { return false; }, 2500ms);
    if (GetParam().flow != FlowKind::thumbnailReplacement) {
        // The first check catches a state that changed during the wait, the second one that was
        // already an end right after the replacement.
        EXPECT_EQ(flow->ended(), after);
        EXPECT_EQ(after, "");
    }
    // For the thumbnail replacement this is the whole proof: with its controller gone, only a
    // version update sent to the service could show that the run went on.
    EXPECT_TRUE(sent("/graphql", "UpdateComposableVersion").empty());
}

// This test reads only the flow of a row; the fault and the empty expected text go unused. Each
// flow appears once, so its name alone is a unique test name.
INSTANTIATE_TEST_SUITE_P(Flows, ReplacedRunTest,
                         ::testing::Values(Row{FlowKind::newAssetSource, Fault::none, {}},
                                           Row{FlowKind::newAssetThumbnail, Fault::none, {}},
                                           Row{FlowKind::sourceVersion, Fault::none, {}},
                                           Row{FlowKind::thumbnailReplacement, Fault::none, {}}),
                         [](const ::testing::TestParamInfo<Row>& info) { return flowName(info.param.flow); });

} // namespace
} // namespace qh::upload::test
