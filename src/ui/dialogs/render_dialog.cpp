/*
 * Builds the page on which the user picks a resolution and an output format, sees the estimated
 * tokens and orders a render. A chip tap changes one member and a balance update changes the
 * watched state; both then run viewOf() to derive a snapshot and apply() to write it into the
 * widgets. order() raises m_creating and spawns a coroutine that makes the still or the video
 * call. When that call ends, the coroutine touches the page only if its route is still alive.
 */
#include "ui/dialogs/render_dialog.h"

#include "backend/rest/api_exception.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "media/render_state_controller.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/remote_config_port.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/info_chip.h"
#include "ui/widgets/toasts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <stdexcept>

QH_LOGGER("render_dialog");

namespace qh::ui {

using namespace model;

namespace {

// The choice tiles, unselected and selected.
constexpr std::uint32_t kChoiceFill = 0xFF3C3C3F;
constexpr std::uint32_t kChoiceBorder = 0xFF4B4B4E;
constexpr std::uint32_t kChoiceSelectedFill = 0xFF2B3958;
constexpr std::uint32_t kChoiceSelectedBorder = 0xFF375392;

// The estimate reads the screens' remote configuration.
class RemoteConfigForwarder final : public core::RemoteConfigGetters {
public:
    // Shares ownership of the port, so the port lives at least as long as the forwarder. The
    // getters dereference it unchecked, so it must not be null.
    explicit RemoteConfigForwarder(std::shared_ptr<RemoteConfigPort> to) : m_to(std::move(to)) {}
    double getDouble(std::string_view key) const override { return m_to->getDouble(key); }
    std::int64_t getInt(std::string_view key) const override { return m_to->getInt(key); }
    std::string getString(std::string_view key) const override { return m_to->getString(key); }

private:
    std::shared_ptr<RemoteConfigPort> m_to;
};

// The colour goes in through the palette's WindowText role, which QLabel draws its text with.
QLabel* sectionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme::font(theme::TextStyle::labelMedium));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, theme::color(theme::kDark.onSurfaceVariant));
    label->setPalette(p);
    return label;
}

QString resolutionLabel(RendererResolutionKey key)
{
    switch (key) {
    case RendererResolutionKey::renderResolution720:
        return QStringLiteral("720p");
    case RendererResolutionKey::renderResolution1080:
        return QStringLiteral("1080p");
    case RendererResolutionKey::renderResolution2k:
        return QStringLiteral("2K");
    case RendererResolutionKey::renderResolution4k:
        return QStringLiteral("4K");
    // There is no default case, so a compiler that checks switches can point out a new enumerator.
    // This one leaves the switch and gets the fallback text.
    case RendererResolutionKey::unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

} // namespace

// The port is read once, when the forwarder is made. As m_to is never reassigned, the forwarder
// keeps that port for its whole life.
const core::Provider<core::RemoteConfigGetters> renderEstimateConfigProvider{
    "renderEstimateConfigProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<RemoteConfigForwarder>(ref.read(remoteConfigPortProvider));
    }};

// A tap does not mark the chip as selected. The owner has to call setSelected() on its chips
// afterwards, which is how one chip of a group replaces another.
SelectionChip::SelectionChip(const QString& label, int minimumWidth, std::function<void()> onTap, QWidget* parent)
    : QPushButton(label, parent)
{
    setMinimumWidth(minimumWidth);
    setFixedHeight(32);
    setCursor(Qt::PointingHandCursor);
    setFont(theme::font(theme::TextStyle::labelLarge));
    connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
        if (onTap) {
            onTap();
        }
    });
}

// Repaints only on a real change, so apply() can call it for each chip on every update.
void SelectionChip::setSelected(bool selected)
{
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

// Draws the whole button without calling QPushButton's own painting, so the style's hover, pressed
// and focus looks do not appear.
void SelectionChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    using theme::Roles;
    const QColor fill = theme::color(m_selected ? kChoiceSelectedFill : kChoiceFill);
    const QColor border = theme::color(m_selected ? kChoiceSelectedBorder : kChoiceBorder);
    QColor label = theme::color(Roles::label);
    if (!m_selected) {
        label.setAlphaF(0.6);
    }
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // The half-pixel inset keeps the 1 px outline inside the widget: on a chip of 66 x 32 its
    // centre runs from 0.5 to 65.5 across and from 0.5 to 31.5 down.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.setPen(label);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

std::vector<RendererResolutionKey> renderResolutionChoices(const Take& take)
{
    std::vector<RendererResolutionKey> keys{RendererResolutionKey::renderResolution720,
                                            RendererResolutionKey::renderResolution1080};
    // The comparison is strict: a height of 1920 offers two resolutions, 1921 offers four.
    if (take.frameSettings.backplateResolution.y > 1920) {
        keys.push_back(RendererResolutionKey::renderResolution2k);
        keys.push_back(RendererResolutionKey::renderResolution4k);
    }
    return keys;
}

// m_resolutions is built from m_take because take has been moved from by then. This relies on
// m_take being declared before m_resolutions, since members are initialised in the order of their
// declaration.
RenderDialogPage::RenderDialogPage(core::ProviderContainer& container, Take take, ComposableVersion version,
                                   QWidget* parent)
    : DialogPage(parent), m_container(&container), m_take(std::move(take)), m_version(std::move(version)),
      m_balance(container.watch(media::flowOptimisticBalanceProvider)), m_resolutions(renderResolutionChoices(m_take))
{
    logger.fine("Building RenderDialogPage");
    setObjectName(QStringLiteral("RenderDialogPage"));
    setFixedSize(400, 440);
    addTitle(QStringLiteral("Create Render"));

    auto* chipRow = new QHBoxLayout();
    m_versionChip = new InfoChip(QStringLiteral("V%1").arg(m_version.contentVersion), this);
    chipRow->addWidget(m_versionChip);
    chipRow->addStretch();
    column()->addLayout(chipRow);

    column()->addSpacing(8);
    column()->addWidget(sectionLabel(QStringLiteral("RESOLUTION"), this));
    auto* resolutions = new QHBoxLayout();
    resolutions->setSpacing(8);
    for (const RendererResolutionKey key : m_resolutions) {
        auto* chip = new SelectionChip(
            resolutionLabel(key), 66,
            [this, key] {
                m_resolution = key;
                apply(viewOf());
            },
            this);
        // Kept in the order of m_resolutions, because apply() pairs the two vectors by index.
        m_resolutionChips.push_back(chip);
        resolutions->addWidget(chip);
    }
    resolutions->addStretch();
    column()->addLayout(resolutions);

    column()->addSpacing(8);
    column()->addWidget(sectionLabel(QStringLiteral("OUTPUT TYPE"), this));
    auto* formats = new QHBoxLayout();
    formats->setSpacing(8);
    // apply() addresses these chips by position, 0 for png and 1 for openExrMultiplayer, so a
    // change of order here needs the same change there.
    const std::pair<const char*, RendererFrameFileFormat> formatChoices[] = {
        {"Single-pass", RendererFrameFileFormat::png},
        {"Multi-pass", RendererFrameFileFormat::openExrMultiplayer},
    };
    for (const auto& [label, format] : formatChoices) {
        // The init-capture gives the lambda its own copy of format; C++17 does not let a
        // structured binding be captured by its plain name.
        auto* chip = new SelectionChip(
            QString::fromLatin1(label), 122,
            [this, format = format] {
                m_format = format;
                apply(viewOf());
            },
            this);
        m_formatChips.push_back(chip);
        formats->addWidget(chip);
    }
    formats->addStretch();
    column()->addLayout(formats);

    column()->addSpacing(8);
    column()->addWidget(sectionLabel(QStringLiteral("CREDITS"), this));
    m_estimate = new QLabel(this);
    m_estimate->setObjectName(QStringLiteral("renderEstimate"));
    QFont estimateFont = theme::monospaceFont(theme::TextStyle::figureLarge);
    estimateFont.setBold(true);
    m_estimate->setFont(estimateFont);
    column()->addWidget(m_estimate);
    column()->addStretch();

    QHBoxLayout* row = addButtonRow();
    row->addWidget(new DialogCancelButton(
        QStringLiteral("Cancel"), [this] { closeRoute(); }, this));
    m_render = new DialogButton(QStringLiteral("Render"), {}, this);
    row->addWidget(m_render);

    // Subscribed last, because apply() uses the chips, m_estimate and m_render, and those two
    // pointers hold no value until the lines above set them. withCurrent supplies the first view,
    // as the constructor calls apply() nowhere else.
    m_balance->subscribe(
        this, [this](const media::FlowOptimisticBalanceState&) { apply(viewOf()); }, core::Subscribe::withCurrent);
}

// The chip is held as a plain QWidget, so its label is searched for among its children; the result
// is null if there is none.
QLabel* RenderDialogPage::versionChipLabel() const
{
    return m_versionChip->findChild<QLabel*>();
}

// Nothing is cached: each call takes the choices and the configuration as they are now.
std::optional<std::int64_t> RenderDialogPage::estimate() const
{
    const bool isStill = m_take.takeType.is<StillARTakeType>();
    // A take without video data counts as one frame; a video of 240 frames is estimated at 240.
    const std::int64_t frameCount = m_take.takeType.video() ? m_take.takeType.video()->frameCount : 1;
    const auto config = m_container->read(renderEstimateConfigProvider);
    return m_version.renderTokenEstimate(frameCount, m_format, isStill, *config, m_resolution);
}

bool RenderDialogPage::affordable() const
{
    const auto tokens = estimate();
    // Both conditions are needed: an empty estimate is not affordable, and the comparison is
    // strict. With a balance of 100, an estimate of 99 passes and one of 100 does not.
    return tokens && *tokens < m_balance->state().unclearedBalanceTotal();
}

RenderDialogView RenderDialogPage::viewOf() const
{
    RenderDialogView view;
    view.resolution = m_resolution;
    view.format = m_format;
    view.estimateText = QString::fromStdString(renderTokenEstimateText(estimate()));
    view.affordable = affordable();
    // A running order blocks the button but leaves affordable alone, so the estimate does not take
    // the error look meanwhile.
    view.orderable = view.affordable && !m_creating;
    return view;
}

void RenderDialogPage::apply(const RenderDialogView& view)
{
    for (std::size_t i = 0; i < m_resolutionChips.size(); ++i) {
        m_resolutionChips[i]->setSelected(m_resolutions[i] == view.resolution);
    }
    m_formatChips[0]->setSelected(view.format == RendererFrameFileFormat::png);
    m_formatChips[1]->setSelected(view.format == RendererFrameFileFormat::openExrMultiplayer);

    m_estimate->setText(view.estimateText);
    // Before the first call the property is an invalid QVariant, which differs from both true and
    // false, so the look is set once at the start and later only when the answer flips.
    if (m_estimate->property("qhAffordable") != QVariant(view.affordable)) {
        m_estimate->setProperty("qhAffordable", view.affordable);
        theme::setLook(m_estimate, view.affordable ? theme::look::kBodyLabel : theme::look::kErrorLabel);
    }

    if (view.orderable) {
        m_render->setOnPressed([this] { order(); });
    } else {
        m_render->setOnPressed({});
    }
}

// Starts one order for the current choices. The flag is raised and the button loses its action
// before the coroutine is spawned, so a second click finds nothing to run.
void RenderDialogPage::order()
{
    m_creating = true;
    apply(viewOf());
    // The lambda captures nothing on purpose of lifetime: captures would die with it when order()
    // returns, while parameters live in the coroutine's frame. The take and the choices are passed
    // by value, so the order can go on after the page is gone. The container is a raw pointer and
    // must outlive the order.
    auto run = [](core::ProviderContainer* container,
                  RenderDialogPage* self,
                  Take take,
                  std::int64_t versionId,
                  RendererResolutionKey resolution,
                  RendererFrameFileFormat format) -> QCoro::Task<void> {
        // Taken before the first suspension, while the page surely exists.
        const core::AliveGuard open = routeGuard(self);
        std::optional<std::string> failure;
        try {
            if (take.takeType.is<StillARTakeType>()) {
                co_await media::RenderStateController::createStillRender(*container, take.id, versionId, resolution,
                                                                         format);
            } else if (const auto* video = take.takeType.video()) {
                // The video call gets frameCount - 1, so 240 frames pass 239, while the estimate
                // is computed from the full 240.
                co_await media::RenderStateController::createVideoRender(
                    *container, take.id, versionId, video->frameCount - 1, resolution, format);
            } else if (take.takeType.is<PlaceholderTakeType>()) {
                // Thrown inside the try block, so a take that cannot be rendered ends in the same
                // log and toast as a failed call.
                throw std::runtime_error("Placeholder take type");
            } else {
                throw std::runtime_error("Unknown take type");
            }
        } catch (const std::exception& e) {
            // The text is copied because the exception object ends with the handler.
            failure = e.what();
        }
        // self may dangle after the wait, so the guard is asked before anything reads it. A
        // failure that comes too late for a toast is still logged.
        if (!open) {
            if (failure) {
                logger.warning("render order failed after its dialog closed: " + *failure);
            }
            co_return;
        }
        if (failure) {
            logger.severe("render creation failed: " + *failure);
            spawnErrorToast(
                self, QString::fromStdString(backend::userTextOf(*failure)), QStringLiteral("Render Creation Error"));
        }
        // Success and failure both end here, so the page closes after an error too. The toast is
        // spawned earlier, while self is still open to serve as its context.
        self->m_creating = false;
        self->apply(self->viewOf());
        self->closeRoute();
    };
    core::spawn(run(m_container, this, m_take, m_version.id, m_resolution, m_format), "create render", logger);
}

// A window without a host raises an exception and not a null result. The page gets its own copies
// of take and version, so the caller's objects may go once this returns.
DialogRoute* RenderDialog::show(QWidget* context, const Take& take, const ComposableVersion& version)
{
    DialogHost* host = DialogHost::of(context);
    if (!host) {
        throw std::logic_error("RenderDialog: the window has no dialog host");
    }
    return host->push(new RenderDialogPage(host->container(), take, version));
}

} // namespace qh::ui
