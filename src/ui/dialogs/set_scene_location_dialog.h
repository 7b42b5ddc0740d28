#pragma once
// "Set Default Scene Location": asks whether to pick the scenes folder by
// hand ("Manual") or to go back to the automatic one ("Auto"), and opens the
// folder picker for "Manual". Closing the question by a click outside answers
// nothing, and nothing changes.

#include "core/settings/scene_location_controller.h"
#include "ui/dialogs/manual_or_auto_page.h"

#include <functional>

namespace qh::ui {

class FilePickers;

class SetSceneLocationPage : public ManualOrAutoPage {
    Q_OBJECT
public:
    explicit SetSceneLocationPage(QWidget* parent = nullptr);
};

// The chooser that selectSceneDefaultLocation asks. `context` gives the widget
// whose window shows the dialog and the picker (a null one answers "dismissed").
class SetSceneLocationChooser final : public core::SceneLocationChooser {
public:
    SetSceneLocationChooser(std::function<QWidget*()> context, FilePickers& pickers);
    QCoro::Task<Answer> askManualOrAuto() override;
    QCoro::Task<std::optional<std::string>> pickFolder() override;

private:
    std::function<QWidget*()> m_context;
    FilePickers& m_pickers;
};

} // namespace qh::ui
