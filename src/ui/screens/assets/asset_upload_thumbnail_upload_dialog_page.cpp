/*
 * Lets the user replace one picture of an asset, with the kind of picture choosing the flow, the
 * texts and the shape of the drop zone. A dropped or picked file goes through takeFile to the
 * flow, and the resulting states return through the subscription to render and then react. A
 * loaded file without an error starts the update at once, with no confirm step, and a finished
 * update closes the page after a second. A refused file or upload leaves the zone open for another
 * drop.
 */
#include "ui/screens/assets/asset_upload_thumbnail_upload_dialog_page.h"

#include "backend/rest/api_exception.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "core/text.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/platform/file_pickers.h"
#include "ui/screens/assets/file_drop_zone.h"
#include "ui/screens/assets/picture_box.h"
#include "ui/screens/assets/upload_page_header.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/glyphs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

QH_LOGGER("asset_upload_thumbnail_upload_dialog_page");

namespace qh::ui::assets {

using namespace upload;

namespace {

// Height of the drop zone in pixels; build() derives the width from it and the picture's
// proportions.
constexpr int kZoneHeight = 330;

// Runs the update and keeps its failure to the log: the page shows it from
// the flow's state.
QCoro::Task<void> runUpdate(QCoro::Task<void> update)
{
    // The task is a by-value parameter, so it lives in this frame while it is awaited. Catching
    // here keeps a failed update from reaching spawn as an exception.
    try {
        co_await std::move(update);
    } catch (const std::exception& e) {
        logger.info(std::string("thumbnail not updated: ") + e.what());
    }
}

QCoro::Task<void> closeAfterASecond(std::shared_ptr<core::Clock> clock, QWidget* page)
{
    // The route and its guard are taken before the wait, because the page pointer may be dangling
    // afterwards. After the wait the page is not touched, and the route is used only if the guard
    // still holds.
    DialogRoute* route = DialogRoute::of(page);
    const core::AliveGuard open = routeGuard(page);
    co_await clock->delay(std::chrono::seconds(1));
    if (open) {
        route->close();
    }
}

} // namespace

AssetUploadThumbnailUploadDialogPage::AssetUploadThumbnailUploadDialogPage(core::ProviderContainer& container,
                                                                           model::ComposableVersion version,
                                                                           ImageUpdateType type, QWidget* parent)
    : QWidget(parent), m_container(container), m_version(std::move(version)), m_type(type)
{
    setObjectName(QStringLiteral("AssetUploadScreenImageUploadPage"));
    setFixedSize(432, 504);
    m_displayName = QString::fromUtf8(infoOf(type).displayName);
    // The capitalized form starts sentences and titles, while m_displayName stands inside them.
    // Both must be set before build(), which puts them into the header.
    m_name = QString::fromStdString(core::text::capitalize(infoOf(type).displayName));
    build();
    // The type is passed along to select the flow for this kind of picture. Only changes reach the
    // lambda, so the first state is drawn by the call below and never reaches react: a picture
    // already loaded when the page opens does not start an update.
    m_flow = m_container.listen(
        imageUpdateProvider,
        type,
        [this](const ImageUpdateState& s) {
            render(s);
            react(s);
        },
        core::Subscribe::changesOnly);
    render(m_flow->state());
}

AssetUploadThumbnailUploadDialogPage::~AssetUploadThumbnailUploadDialogPage() = default;

void AssetUploadThumbnailUploadDialogPage::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(8);
    const UploadPageHeader header = addUploadPageHeader(this,
                                                        column,
                                                        QStringLiteral("Upload a new ") + m_name,
                                                        QStringLiteral("Choose a new ") + m_displayName
                                                            + QStringLiteral(" for your asset."));
    header.title->setObjectName(QStringLiteral("_Title"));
    QPushButton* exit = header.exit;
    connect(exit, &QPushButton::clicked, this, [this] {
        if (DialogRoute* route = DialogRoute::of(this)) {
            route->close();
        }
    });

    const ImageUpdateTypeInfo info = infoOf(m_type);
    m_zone = new FileDropZone(this);
    m_zone->setObjectName(QStringLiteral("_DropBox"));
    // Keeps the picture's proportions at a fixed height. Multiplying first matters in integer
    // arithmetic: 300 by 400 would give 330 * 300 / 400 = 247, while 300 / 400 alone is 0. The
    // page's side margins leave 400 pixels for the result.
    m_zone->setFixedSize(kZoneHeight * info.resX / info.resY, kZoneHeight);
    auto* stack = new QStackedWidget(m_zone->content());
    auto* fill = new QVBoxLayout(m_zone->content());
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(stack);
    // Added first, the label is page 0 of the stack and the picture page 1; render selects them by
    // these numbers.
    m_waitingLabel = new QLabel(QStringLiteral("< ") + m_name + QStringLiteral(" >"), stack);
    m_waitingLabel->setAlignment(Qt::AlignCenter);
    m_waitingLabel->setFont(theme::font(theme::TextStyle::titleMedium));
    stack->addWidget(m_waitingLabel);
    m_picture = new PictureBox(stack);
    m_picture->setObjectName(QStringLiteral("_ThumbnailFileLoaded"));
    stack->addWidget(m_picture);
    column->addWidget(m_zone, 0, Qt::AlignHCenter);
    // The state has not changed here; drawing it again lets the label take or lose its highlight
    // colour.
    connect(m_zone, &FileDropZone::dragOverChanged, this, [this] { render(m_flow->state()); });
    connect(m_zone, &FileDropZone::dropped, this, [this](const QStringList& paths) { takeFile(paths.front()); });
    connect(m_zone, &FileDropZone::clicked, this, [this] { core::spawn(pick(), "pick a picture", logger); });

    m_statusText = new QLabel(this);
    m_statusText->setObjectName(QStringLiteral("_StatusText"));
    m_statusText->setAlignment(Qt::AlignCenter);
    m_statusText->setMinimumHeight(32);
    m_statusText->setFixedWidth(330);
    m_statusText->setWordWrap(true);
    column->addWidget(m_statusText, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void AssetUploadThumbnailUploadDialogPage::render(const ImageUpdateState& s)
{
    logger.fine("Building AssetUploadScreenImageUploadPage(" + s.toString() + ")");
    const QColor muted = theme::color(theme::kDark.onSurfaceVariant);
    const QColor error = theme::color(theme::kDark.error);
    auto* stack = static_cast<QStackedWidget*>(m_waitingLabel->parentWidget());
    const bool waiting = s.is<ImageUpdateWaiting>();
    // A loaded file still accepts drops so that a refused picture can be replaced. Clicks open the
    // picker only while waiting, and from the upload on both are off.
    m_zone->setDropsAccepted(waiting || s.is<ImageUpdateFileLoaded>());
    m_zone->setClicksAccepted(waiting);
    stack->setCurrentIndex(waiting ? 0 : 1);
    setTextColor(m_waitingLabel, m_zone->dragOver() ? theme::color(theme::kDark.primary) : muted);

    QString text;
    QColor color = muted;
    // The background is optional. A text that cannot be read as a hex number is treated like a
    // missing one, so the picture still appears.
    auto showPicture = [this](const std::string& path, const std::optional<std::string>& hex) {
        std::optional<QColor> background;
        if (hex) {
            try {
                // QColor::fromRgba reads the number as AARRGGBB: 0xff336699 is opaque with red
                // 0x33, green 0x66 and blue 0x99.
                background = QColor::fromRgba(core::text::fromHexString(*hex));
            } catch (const std::exception&) {
                background.reset();
            }
        }
        m_picture->setPicture(QString::fromStdString(path), background);
    };
    s.when(
        [&](const ImageUpdateWaiting&) {
            text = QString::fromStdString(resolutionOf(m_type)) + QStringLiteral("\n.png");
        },
        [&](const ImageUpdateFileLoaded& v) {
            showPicture(v.imageFilePath, v.backgroundHex);
            // An invalid file gets a fixed sentence with the picture's name; other errors show the
            // text drawn from their own message.
            if (v.error && v.error->kind == ImageUploadError::Kind::invalidThumbnailFile) {
                text = m_name + QStringLiteral(" file is invalid.");
                color = error;
            } else if (v.error) {
                // A refused upload says why under the picture; a new
                // picture dropped on it tries again.
                text = QString::fromStdString(backend::userTextOf(v.error->message));
                color = error;
            }
        },
        [&](const ImageUpdateUploading& v) {
            showPicture(v.imageFilePath, v.backgroundHex);
            text = QStringLiteral("Uploading...");
        },
        [&](const ImageUpdateUpdating& v) {
            showPicture(v.imageFilePath, v.backgroundHex);
            text = QStringLiteral("Updating...");
        },
        [&](const ImageUpdateUpdated& v) {
            showPicture(v.imageFilePath, v.backgroundHex);
            text = m_name + QStringLiteral(" successfully updated.");
        },
        [&](const ImageUpdateFailed& v) {
            // The picture stays visible after a failure, but the zone takes neither drops nor
            // clicks in this state.
            showPicture(v.imageFilePath, v.backgroundHex);
            text = m_name + QStringLiteral(" update failed");
            color = error;
        });
    m_statusText->setText(text);
    setTextColor(m_statusText, color);
}

void AssetUploadThumbnailUploadDialogPage::react(const ImageUpdateState& s)
{
    // The check for an error prevents a loop: a refused upload also arrives as a loaded file, and
    // starting again on it would repeat the same attempt without end.
    if (const auto* loaded = s.as<ImageUpdateFileLoaded>(); loaded && !loaded->error) {
        core::spawn(runUpdate(m_flow->updateThumbnail(m_version)), "update the thumbnail", logger);
    } else if (s.is<ImageUpdateUpdated>()) {
        core::spawn(closeAfterASecond(m_container.read(core::clockProvider), this), "close the page", logger);
    } else if (const auto* w = s.as<ImageUpdateWaiting>(); w && w->error) {
        // Waiting with an error means the file was not taken; render shows the usual waiting text,
        // so the shake is what tells the user.
        m_zone->shake();
    }
}

void AssetUploadThumbnailUploadDialogPage::takeFile(const QString& path)
{
    if (!m_flow) {
        return;
    }
    const ImageUpdateState& s = m_flow->state();
    // Accepts the same two states in which render opens the zone for drops. The check is needed
    // here too, since a picker may return its file after the flow has moved on.
    if (!s.is<ImageUpdateWaiting>() && !s.is<ImageUpdateFileLoaded>()) {
        return;
    }
    m_flow->thumbnailDrop(path.toStdString());
}

QCoro::Task<void> AssetUploadThumbnailUploadDialogPage::pick()
{
    // Taken before the wait, because the page can be destroyed while the picker is open; the
    // members may be used again only after the check below.
    const core::AliveGuard alive = aliveGuard(this);
    auto pickers = m_container.read(filePickersProvider);
    const std::optional<QString> picked = co_await pickers->pickFile(
        this, QStringLiteral("Choose a thumbnail to upload"), {QStringLiteral("png")});
    // Without a chosen file nothing is sent, and the flow keeps its state.
    if (!alive || !picked) {
        co_return;
    }
    takeFile(*picked);
}

} // namespace qh::ui::assets
