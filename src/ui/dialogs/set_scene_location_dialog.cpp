/*
 * Answers the two questions of choosing the default scenes folder as coroutines: by hand or
 * automatic, and then which folder. The answer is only returned, so storing it is left to the
 * caller.
 */
#include "ui/dialogs/set_scene_location_dialog.h"

#include "ui/platform/file_pickers.h"

namespace qh::ui {

SetSceneLocationPage::SetSceneLocationPage(QWidget* parent)
    : ManualOrAutoPage(QStringLiteral("SetSceneLocationPage"), 360, QStringLiteral("Set Default Scene Location"),
                       parent)
{}

SetSceneLocationChooser::SetSceneLocationChooser(std::function<QWidget*()> context, FilePickers& pickers)
    : m_context(std::move(context)), m_pickers(pickers)
{}

QCoro::Task<core::SceneLocationChooser::Answer> SetSceneLocationChooser::askManualOrAuto()
{
    const std::optional<bool> manual = co_await ui::askManualOrAuto(m_context, [] { return new SetSceneLocationPage; });
    if (!manual) {
        co_return Answer::dismissed;
    }
    co_return *manual ? Answer::manual : Answer::automatic;
}

QCoro::Task<std::optional<std::string>> SetSceneLocationChooser::pickFolder()
{
    // The widget is asked for again here, because time passes between the question and the pick.
    // An empty function and a null widget both end like a cancelled pick, with no picker opened.
    QWidget* context = m_context ? m_context() : nullptr;
    if (context == nullptr) {
        co_return std::nullopt;
    }
    const std::optional<QString> picked = co_await m_pickers.pickFolder(
        context, QStringLiteral("Select Default Scene Location"));
    if (!picked) {
        co_return std::nullopt;
    }
    co_return picked->toStdString();
}

} // namespace qh::ui
