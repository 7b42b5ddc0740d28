#include "ui/dialogs/set_scene_location_dialog.h"

#include "ui/dialogs/dialog_host.h"
#include "ui/platform/file_pickers.h"
#include "ui/theme.h"

#include <QCoroSignal>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

namespace qh::ui {

namespace {

QPushButton* textButton(const QString& label, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setAccessibleName(label);
    theme::setLook(button, theme::look::kTextButton);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

SetSceneLocationPage::SetSceneLocationPage(QWidget* parent) : DialogPage(parent)
{
    setObjectName(QStringLiteral("SetSceneLocationPage"));
    setFixedSize(360, 120);
    addTitle(QStringLiteral("Set Default Scene Location"));
    column()->addStretch(1);
    QHBoxLayout* row = addButtonRow();
    QPushButton* manual = textButton(QStringLiteral("Manual"), this);
    QPushButton* automatic = textButton(QStringLiteral("Auto"), this);
    row->addWidget(manual);
    row->addWidget(automatic);
    connect(manual, &QPushButton::clicked, this, [this] {
        if (DialogRoute* route = DialogRoute::of(this)) {
            route->close(true);
        }
    });
    connect(automatic, &QPushButton::clicked, this, [this] {
        if (DialogRoute* route = DialogRoute::of(this)) {
            route->close(false);
        }
    });
}

SetSceneLocationChooser::SetSceneLocationChooser(std::function<QWidget*()> context, FilePickers& pickers)
    : m_context(std::move(context)), m_pickers(pickers)
{}

QCoro::Task<core::SceneLocationChooser::Answer> SetSceneLocationChooser::askManualOrAuto()
{
    QWidget* context = m_context ? m_context() : nullptr;
    if (context == nullptr) {
        co_return Answer::dismissed;
    }
    QPointer<DialogRoute> route = showDialog(context, new SetSceneLocationPage);
    const QVariant result = co_await qCoro(route.data(), &DialogRoute::closed);
    if (!result.isValid()) {
        co_return Answer::dismissed;
    }
    co_return result.toBool() ? Answer::manual : Answer::automatic;
}

QCoro::Task<std::optional<std::string>> SetSceneLocationChooser::pickFolder()
{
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
