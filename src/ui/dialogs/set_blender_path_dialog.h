#pragma once
// "Set Blender Path": asks whether to pick Blender by hand ("Manual") or to
// detect it again ("Auto"), and opens the file picker for "Manual". Closing
// the question by a click outside answers nothing, and nothing changes.

#include "blender/blender_executable_state_controller.h"
#include "ui/dialogs/manual_or_auto_page.h"

#include <QPointer>

#include <functional>

namespace qh::ui {

class FilePickers;

class SetBlenderPathPage : public ManualOrAutoPage {
    Q_OBJECT
public:
    explicit SetBlenderPathPage(QWidget* parent = nullptr);
};

// The chooser that selectExecutablePath asks. `context` gives the widget whose
// window shows the dialog and the picker (a null one answers "dismissed").
class SetBlenderPathChooser final : public blender::BlenderPathChooser {
public:
    SetBlenderPathChooser(std::function<QWidget*()> context, FilePickers& pickers);
    QCoro::Task<Answer> askManualOrAuto() override;
    QCoro::Task<std::optional<std::string>> pickExecutable(QStringList extensions) override;

private:
    std::function<QWidget*()> m_context;
    FilePickers& m_pickers;
};

} // namespace qh::ui
