/*
 * Turns version, build and render states into the values and words the panel displays, without
 * touching a widget. mapVersionProgress is the entry point for a version: a synced state goes on
 * to syncedView, which reads the version's own status and hands a building one to
 * buildingStageView, while other states such as uploading or extracting are mapped on the spot.
 * The remaining functions supply the wording for failures, render statuses, percentages and ages,
 * and the fractions for a test render. Input that matches no case gets a neutral view, word or
 * title instead of an error.
 */
#include "ui/screens/scenes/scene_detail_info_texts.h"

#include "core/time_helpers.h"

namespace qh::ui {

namespace {

using Kind = VersionProgressView::Kind;

VersionProgressView building(const char* title, double progress, const char* secondLine)
{
    VersionProgressView v;
    v.kind = Kind::building;
    v.title = QString::fromUtf8(title);
    v.progress = progress;
    v.secondLine = QString::fromUtf8(secondLine);
    return v;
}

VersionProgressView generic(const char* title)
{
    VersionProgressView v;
    v.kind = Kind::generic;
    v.title = QString::fromUtf8(title);
    return v;
}

// Leaves everything but the kind at its default, which is enough for the chip and empty views and
// gives the error, delta and upload views a base to fill in.
VersionProgressView of(Kind kind)
{
    VersionProgressView v;
    v.kind = kind;
    return v;
}

// Also false when the version is not a scene at all, as the pointer is then null and the second
// test is skipped.
bool isStandardScene(const model::ComposableVersion& version)
{
    const auto* scene = version.composableType.get<model::ComposableTypeScene>();
    return scene != nullptr && scene->sceneType.is<model::SceneTypeStandard>();
}

VersionProgressView syncedView(const sync::cv_state::Synced& synced, const model::Composable& composable)
{
    const model::ComposableVersion& version = synced.data;
    const model::ComposableVersionStatus& status = version.status;
    if (status.is<model::ComposableVersionStatusDefault>()) {
        // The flag wins over the chip: with wasLocalBuilding set, a default status still shows as
        // testing at 0.5, the same title and progress buildingStageView gives a version that has
        // no test render id yet.
        if (synced.wasLocalBuilding) {
            return building("Testing Scene", 0.5, "Creating test render...(synced.wasLocalBuilding)");
        }
        return of(Kind::updatedInfo);
    }
    if (status.is<model::ComposableVersionStatusDeleted>() || status.is<model::ComposableVersionStatusCancelled>()) {
        return of(Kind::updatedInfo);
    }
    if (const auto* failed = status.get<model::ComposableVersionStatusFailed>()) {
        VersionProgressView v = of(Kind::error);
        v.title = versionFailedTitle(failed->error);
        // Message and trace stay unset when the failure lacks them, rather than becoming empty
        // strings, because the report decides by their presence what it shows.
        if (failed->message) {
            v.message = QString::fromStdString(*failed->message);
        }
        if (failed->stackTrace) {
            v.stackTrace = QString::fromStdString(*failed->stackTrace);
        }
        // The two-argument arg fills %1 and %2 in one pass, then the number takes the remaining
        // %3: uids ab and cd at content version 4 give c-ab, a line break, then cv-cd-4.
        v.ids = QStringLiteral("c-%1\ncv-%2-%3")
                    .arg(QString::fromStdString(composable.uid), QString::fromStdString(version.uid))
                    .arg(version.contentVersion);
        return v;
    }
    if (const auto* b = status.get<model::ComposableVersionStatusBuilding>()) {
        return buildingStageView(version, b->stage);
    }
    return of(Kind::nothing);
}

} // namespace

// The fractions are fixed per stage, not measured: 0.25 while building, 0.5 for splats and for a
// test render not yet created, 0.75 for the proxy. The standard scene test comes first, so such a
// scene never reaches the switch.
VersionProgressView buildingStageView(const model::ComposableVersion& version, model::BuildingStage stage)
{
    using model::BuildingStage;
    if (isStandardScene(version)) {
        return of(Kind::updatedInfo);
    }
    switch (stage) {
    case BuildingStage::testing:
        if (!version.testRenderId) {
            return building("Testing Scene", 0.5, "Creating test render...");
        } else {
            // Only the id is handed over; title and progress stay at their defaults, because they
            // come from the render with that id.
            VersionProgressView v = of(Kind::testRender);
            v.testRenderId = version.testRenderId;
            return v;
        }
    case BuildingStage::queuedForBuilding:
    case BuildingStage::building:
        return building("Building Scene", 0.25, "Cloud building your scene...");
    case BuildingStage::queudForProxyGeneration:
    case BuildingStage::generatingProxy:
        return building("Generating Proxy", 0.75, "Generating proxy for mobile...");
    case BuildingStage::queuedForSplatGeneration:
        return building("Queue for Splat Generation", 0.5, "Creating a gaussian representation...");
    case BuildingStage::generatingSplat:
        return building("Generating Splat", 0.5, "Creating a gaussian representation...");
    // With no default label, a compiler can warn when a stage is added here; unknown breaks out to
    // the dash view at 0.5.
    case BuildingStage::unknown:
        break;
    }
    return building("-", 0.5, "-");
}

// The synced state is tested first and is the one case that needs the composable. The others are
// told apart by their type and, except for deltas and uploads, carry fixed texts. A state with no
// branch here leaves the left part empty.
VersionProgressView mapVersionProgress(const sync::ComposableVersionState& state, const model::Composable& composable)
{
    using S = sync::ComposableVersionState;
    if (const auto* synced = state.synced()) {
        return syncedView(*synced, composable);
    }
    if (state.is<S::Building>()) {
        return building("Building Scene", 0.25, "Cloud building your scene...");
    }
    if (const auto* delta = state.as<S::BuildingDelta>()) {
        // Title, fraction and second line are taken from the state unchanged, so this progress is
        // not rescaled as an upload's is.
        VersionProgressView v = of(Kind::building);
        v.title = QString::fromStdString(delta->progressDescription);
        v.progress = delta->progress;
        v.secondLine = QString::fromStdString(delta->progressMessage);
        return v;
    }
    if (const auto* updating = state.as<S::Updating>()) {
        VersionProgressView v = of(Kind::building);
        v.title = QStringLiteral("Uploading");
        // Squeezes the upload into the stretch from 0.2 to 0.5, while the text keeps the upload's
        // own share: progress 0.5 gives 0.3 * 0.5 + 0.2 = 0.35 for the ring and "50.00%" for the
        // second line.
        v.progress = 0.3 * updating->progress + 0.2;
        v.secondLine = percentText(updating->progress);
        return v;
    }
    if (state.is<S::Extracting>()) {
        return generic("Extracting");
    }
    if (state.is<S::Retrying>()) {
        return generic("Retrying");
    }
    if (state.is<S::Cancelling>()) {
        return generic("Cancelling");
    }
    return of(Kind::nothing);
}

QString versionFailedTitle(model::ComposableVersionFailed failure)
{
    using F = model::ComposableVersionFailed;
    switch (failure) {
    case F::sceneBuild: return QStringLiteral("Scene build error");
    case F::assetBuild: return QStringLiteral("Asset build error");
    case F::proxyBuild: return QStringLiteral("Proxy build error");
    case F::queueTimeout: return QStringLiteral("Queue timeout");
    case F::assetTest: return QStringLiteral("Scene test error");
    case F::splatGeneration: return QStringLiteral("Splat generation error");
    case F::unknown: break;
    }
    return QStringLiteral("Unknown error");
}

QString versionFailureToastTitle(sync::CVFailure::Kind kind)
{
    using K = sync::CVFailure::Kind;
    switch (kind) {
    case K::buildingFailure: return QStringLiteral("Building Error");
    case K::retryFailure: return QStringLiteral("Retry Error");
    case K::cancelFailure: return QStringLiteral("Cancel Error");
    case K::extractingFailure: return QStringLiteral("Extracting Error");
    // An update failure has no text in the switch and shares the fallback below it.
    case K::updateFailure: break;
    }
    return QStringLiteral("Update Error");
}

// Carries on from the 0.5 shown while the render is being created and reaches 1.0 when it is
// complete. Statuses without a step of their own, among them queued, failed and cancelled, give
// 0.5, so the number alone cannot tell a failure from a start.
double testRenderProgress(const model::RenderStatus& s)
{
    using namespace model;
    if (s.is<RenderStatusQueuedForPreparation>() || s.is<RenderStatusPreparing>()) {
        return 0.6;
    }
    if (s.is<RenderStatusQueuedForRendering>()) {
        return 0.7;
    }
    if (s.is<RenderStatusRendering>()) {
        return 0.8;
    }
    if (s.is<RenderStatusQueuedForPackaging>() || s.is<RenderStatusPackaging>()) {
        return 0.9;
    }
    if (s.is<RenderStatusDefault>()) {
        return 1.0;
    }
    return 0.5;
}

// The words do not follow the status names one to one: queued reads as "creating", and queued for
// rendering reads as "queued". The waiting and running forms of preparation, packaging and
// stabilizing share one word, and a status with no branch gives a dash.
QString renderStatusMessage(const model::RenderStatus& s)
{
    using namespace model;
    const char* word = "-";
    if (s.is<RenderStatusDefault>()) {
        word = "completed";
    } else if (s.is<RenderStatusBuilding>()) {
        word = "building";
    } else if (s.is<RenderStatusQueued>()) {
        word = "creating";
    } else if (s.is<RenderStatusQueuedForRendering>()) {
        word = "queued";
    } else if (s.is<RenderStatusQueuedForPreparation>() || s.is<RenderStatusPreparing>()) {
        word = "preparing";
    } else if (s.is<RenderStatusRendering>()) {
        word = "rendering";
    } else if (s.is<RenderStatusQueuedForPackaging>() || s.is<RenderStatusPackaging>()
               || s.is<RenderStatusQueuedForVodPackaging>() || s.is<RenderStatusVodPackaging>()) {
        word = "packaging";
    } else if (s.is<RenderStatusQueuedForStabilizing>() || s.is<RenderStatusStabilizing>()) {
        word = "stabilizing";
    } else if (s.is<RenderStatusDeleted>()) {
        word = "deleted";
    } else if (s.is<RenderStatusFailed>()) {
        word = "error";
    } else if (s.is<RenderStatusCancelled>()) {
        word = "cancelled";
    }
    return QString::fromLatin1(word);
}

QString percentText(double fraction)
{
    // Nothing is clamped, so a fraction above 1 shows more than 100%; a third gives "33.33%".
    // QString::number ignores the user's locale, so the separator is always a dot.
    return QString::number(fraction * 100, 'f', 2) + QLatin1Char('%');
}

QString versionUpdatedText(const model::ComposableVersion& version, std::int64_t elapsedMs)
{
    // Content version 1 counts as the creation, so "Updated" starts at 2.
    QString text = version.contentVersion > 1 ? QStringLiteral("Updated ") : QStringLiteral("Created ");
    text += QString::fromStdString(core::TimeHelpers::timeAgoText(elapsedMs));
    switch (version.updatedFrom) {
    case model::PlatformType::backend: text += QStringLiteral(" from Backend"); break;
    case model::PlatformType::blender: text += QStringLiteral(" from Blender"); break;
    case model::PlatformType::desktopApp: text += QStringLiteral(" from Hub"); break;
    // These origins add no suffix, so the text ends after the age.
    case model::PlatformType::mobileApp:
    case model::PlatformType::unknown: break;
    }
    return text;
}

} // namespace qh::ui
