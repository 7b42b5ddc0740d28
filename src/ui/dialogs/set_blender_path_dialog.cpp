/*
 * Answers the two questions of choosing Blender's path as coroutines: by hand or automatic, and
 * then which file. The context function supplies the parent widget, and a closed question or a
 * cancelled pick comes back as a value.
 */
#include "ui/dialogs/set_blender_path_dialog.h"

#include "ui/platform/file_pickers.h"

namespace qh::ui {

SetBlenderPathPage::SetBlenderPathPage(QWidget* parent)
    : ManualOrAutoPage(QStringLiteral("SetBlenderPathPage"), 320, QStringLiteral("Set Blender Path"), parent)
{}

SetBlenderPathChooser::SetBlenderPathChooser(std::function<QWidget*()> context, FilePickers& pickers)
    : m_context(std::move(context)), m_pickers(pickers)
{}

QCoro::Task<blender::BlenderPathChooser::Answer> SetBlenderPathChooser::askManualOrAuto()
{
    // The `ui::` prefix is required: inside this member the bare name finds the member itself, not
    // the free function.
    const std::optional<bool> manual = co_await ui::askManualOrAuto(m_context, [] { return new SetBlenderPathPage; });
    if (!manual) {
        co_return Answer::dismissed;
    }
    co_return *manual ? Answer::manual : Answer::automatic;
}

QCoro::Task<std::optional<std::string>> SetBlenderPathChooser::pickExecutable(QStringList extensions)
{
    QWidget* context = m_context ? m_context() : nullptr;
    if (context == nullptr) {
        co_return std::nullopt;
    }
    const std::optional<QString> picked = co_await m_pickers.pickFile(
        context, QStringLiteral("Select Blender Executable"), std::move(extensions));
    if (!picked) {
        co_return std::nullopt;
    }
    co_return picked->toStdString();
}

} // namespace qh::ui
