#pragma once
// What the info panel's left part shows for a version, worked out from the
// states alone so every row of its tables can be checked without a window.

#include "model/composable.h"
#include "model/composable_version.h"
#include "model/render_status.h"
#include "sync/holders/composable_version_state.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace qh::ui {

struct VersionProgressView {
    enum class Kind {
        nothing,
        building,    // a ring with a hammer, title, progress, second line
        generic,     // an indeterminate ring and a title
        error,       // a failed cloud build (title, message, stack trace, ids)
        updatedInfo, // the version chip and when it was last updated
        testRender,  // the test render's own progress (its holder decides)
    };
    Kind kind = Kind::nothing;
    QString title;
    double progress = 0;
    QString secondLine;
    std::optional<QString> message;
    std::optional<QString> stackTrace;
    QString ids;
    std::optional<std::int64_t> testRenderId;

    bool operator==(const VersionProgressView&) const = default;
};

// The left part for a version that is not downloading.
VersionProgressView mapVersionProgress(const sync::ComposableVersionState& state, const model::Composable& composable);

// A building version's view by its stage (a standard scene shows its chip).
VersionProgressView buildingStageView(const model::ComposableVersion& version, model::BuildingStage stage);

QString versionFailedTitle(model::ComposableVersionFailed failure);
QString versionFailureToastTitle(sync::CVFailure::Kind kind);

// The test render's progress and its status as one lower-case word.
double testRenderProgress(const model::RenderStatus& status);
QString renderStatusMessage(const model::RenderStatus& status);

// A fraction as a percentage with two decimals: 0.5 gives "50.00%".
QString percentText(double fraction);

// "Updated a moment ago from Hub", "Created 5 hours ago", ...
QString versionUpdatedText(const model::ComposableVersion& version, std::int64_t elapsedMs);

} // namespace qh::ui
