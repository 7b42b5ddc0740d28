/*
 * Takes a user through replacing an asset's 3D model and drives the shared flow from step to step.
 * A drop, a click on the zone or the browse link ends in takeDrop, which hands the path to the
 * flow while that waits for a file. State changes come back through the subscription: render
 * redraws the widgets from the state, and react starts the delayed follow-up, which is the update
 * after an upload and the closing after an update. The page stores no progress of its own; besides
 * the flow's state, the drawing depends on whether a drag is over the zone.
 */
#include "ui/screens/assets/asset_upload_src_upload_dialog_page.h"

#include "core/clock.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/platform/file_pickers.h"
#include "ui/screens/assets/file_drop_zone.h"
#include "ui/screens/assets/height_box.h"
#include "ui/screens/assets/upload_page_header.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/animated_progress_indicator.h"
#include "ui/widgets/glyphs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <filesystem>

QH_LOGGER("asset_upload_src_upload_dialog_page");

namespace qh::ui::assets {

using namespace upload;

namespace {

// Extensions without the dot, used to limit the file picker in pick(). A dropped path is not
// compared with this list here; takeDrop passes it to the flow as it is.
const QStringList kModelExtensions{
    QStringLiteral("blend"), QStringLiteral("glb"), QStringLiteral("zip"), QStringLiteral("usdz")};

// One second after a step, on the app's clock.
QCoro::Task<void> afterASecond(core::ProviderContainer& container, std::function<void()> then)
{
    // The callback is a by-value parameter, so it and its captures live in the coroutine frame
    // until the wait ends. The container is held by reference and must outlive any callback that
    // uses it.
    auto clock = container.read(core::clockProvider);
    co_await clock->delay(std::chrono::seconds(1));
    then();
}

} // namespace

AssetUploadSrcUploadDialogPage::AssetUploadSrcUploadDialogPage(core::ProviderContainer& container,
                                                               std::int64_t composableId,
                                                               model::ComposableVersion version, QWidget* parent)
    : QWidget(parent), m_container(container), m_composableId(composableId), m_version(std::move(version))
{
    setObjectName(QStringLiteral("AssetUploadScreenSrcUploadPage"));
    // 362 less the two side margins of 16 set in build() leaves 330, the fixed width of the zone
    // box and the status box. Change these numbers together.
    setFixedSize(362, 398);
    // The widgets come first, because render uses them without null checks. The subscription
    // reports changes only, so the explicit render at the end draws the state the flow already
    // has. That first state does not go through react: a page opened on SrcUploadComplete shows it
    // but starts no update.
    build();
    m_flow = m_container.listen(
        assetUploadProvider,
        [this](const AssetUploadState& s) {
            render(s);
            react(s);
        },
        core::Subscribe::changesOnly);
    render(m_flow->state());
}

AssetUploadSrcUploadDialogPage::~AssetUploadSrcUploadDialogPage() = default;

void AssetUploadSrcUploadDialogPage::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(8);

    QPushButton* exit = addUploadPageHeader(this,
                                            column,
                                            QStringLiteral("Upload a 3D model"),
                                            QStringLiteral("Upload a 3D model to update your asset."))
                            .exit;
    connect(exit, &QPushButton::clicked, this, [this] { closeDialog(); });

    m_zoneBox = new HeightBox(this);
    m_zoneBox->setFixedWidth(330);
    auto* zoneFill = new QVBoxLayout(m_zoneBox);
    zoneFill->setContentsMargins(0, 0, 0, 0);
    m_zone = new FileDropZone(m_zoneBox);
    m_zone->setObjectName(QStringLiteral("_DropBox"));
    m_zone->setOutline(theme::tertiaryOrSecondary(), 12);
    zoneFill->addWidget(m_zone);
    // The order in which the pages are added gives the indexes render selects: 0 is empty, 1 waits
    // for a file, 2 shows the file. A page inserted in between shifts them.
    auto* stack = new QStackedWidget(m_zone->content());
    auto* stackFill = new QVBoxLayout(m_zone->content());
    stackFill->setContentsMargins(0, 0, 0, 0);
    stackFill->addWidget(stack);
    stack->addWidget(new QWidget(stack)); // uninitialized: empty
    m_waiting = new QWidget(stack);
    auto* waitingColumn = new QVBoxLayout(m_waiting);
    m_waitingIcon = new QLabel(m_waiting);
    m_waitingIcon->setAlignment(Qt::AlignCenter);
    auto* dropLabel = new QLabel(QStringLiteral("[ Drop Zone ]"), m_waiting);
    dropLabel->setAlignment(Qt::AlignCenter);
    setTextColor(dropLabel, theme::color(theme::kDark.onSurfaceVariant));
    waitingColumn->addStretch(1);
    waitingColumn->addWidget(m_waitingIcon);
    waitingColumn->addWidget(dropLabel);
    waitingColumn->addStretch(1);
    stack->addWidget(m_waiting);
    m_loaded = new QWidget(stack);
    m_loaded->setObjectName(QStringLiteral("_SrcFileLoaded"));
    auto* loadedColumn = new QVBoxLayout(m_loaded);
    auto* kindIcon = new QLabel(m_loaded);
    // render looks this label up by its object name, so the two strings must stay equal. If they
    // differ, the lookup gives null and the cube set below stays for every kind of file.
    kindIcon->setObjectName(QStringLiteral("kindIcon"));
    kindIcon->setAlignment(Qt::AlignCenter);
    kindIcon->setPixmap(glyphPixmap(Glyph::cube, 40, theme::color(theme::kDark.onSurfaceVariant), devicePixelRatioF()));
    m_fileName = new QLabel(m_loaded);
    m_fileName->setObjectName(QStringLiteral("fileName"));
    m_fileName->setAlignment(Qt::AlignCenter);
    loadedColumn->addStretch(1);
    loadedColumn->addWidget(kindIcon);
    loadedColumn->addWidget(m_fileName);
    loadedColumn->addStretch(1);
    stack->addWidget(m_loaded);
    column->addWidget(m_zoneBox, 0, Qt::AlignHCenter);

    // Hovering is not part of the flow's state, so the unchanged state is drawn again and render
    // asks the zone whether a drag is over it.
    connect(m_zone, &FileDropZone::dragOverChanged, this, [this] { render(m_flow->state()); });
    // front() needs a non-empty list. When several files are dropped, the first one goes on.
    connect(m_zone, &FileDropZone::dropped, this, [this](const QStringList& paths) { takeDrop(paths.front()); });
    connect(m_zone, &FileDropZone::clicked, this, [this] { core::spawn(pick(), "pick a 3D model", logger); });

    m_statusBox = new HeightBox(this);
    m_statusBox->setObjectName(QStringLiteral("_StatusBox"));
    m_statusBox->setFixedWidth(330);
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // Qt draw it.
    m_statusBox->setAttribute(Qt::WA_StyledBackground);
    theme::setLook(m_statusBox, theme::look::kHeavyOutlinedBox);
    auto* statusColumn = new QVBoxLayout(m_statusBox);
    statusColumn->setContentsMargins(14, 8, 14, 8);
    auto* statusRow = new QHBoxLayout;
    m_statusTitle = new QLabel(m_statusBox);
    m_statusTitle->setObjectName(QStringLiteral("statusTitle"));
    m_statusTitle->setFont(theme::font(theme::TextStyle::labelLarge));
    m_statusIcon = new QLabel(m_statusBox);
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    m_retry = new QPushButton(QStringLiteral("Retry"), m_statusBox);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    theme::setLook(m_retry, theme::look::kTextButton);
    statusRow->addWidget(m_statusTitle, 1);
    statusRow->addWidget(m_statusIcon);
    statusRow->addWidget(m_retry);
    statusColumn->addLayout(statusRow);
    m_progress = new AnimatedProgressIndicator(
        0, theme::color(theme::kDark.onInverseSurface), theme::color(theme::kDark.primary), 4, 4, m_statusBox);
    statusColumn->addWidget(m_progress);
    m_busy = new QProgressBar(m_statusBox);
    // A minimum and maximum of 0 turn the bar into Qt's busy indicator, which suits the update
    // step because it is drawn without a fraction.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedHeight(4);
    statusColumn->addWidget(m_busy);
    column->addWidget(m_statusBox, 0, Qt::AlignHCenter);
    // Repeats the call react makes after an upload, with the same id and version, so the page asks
    // for no new file after a failed update.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_flow) {
            m_flow->updateComposable(m_composableId, m_version);
        }
    });

    m_statusText = new QLabel(this);
    m_statusText->setObjectName(QStringLiteral("_StatusText"));
    m_statusText->setAlignment(Qt::AlignCenter);
    m_statusText->setWordWrap(true);
    m_statusText->setMinimumHeight(32);
    m_statusText->setFixedWidth(300);
    // Rich text makes the browse link work, but it also means that whatever is set here is parsed
    // as HTML. That is why render escapes error messages before showing them.
    m_statusText->setTextFormat(Qt::RichText);
    // QLabel does not open links itself by default and emits this signal instead. The link's
    // target is ignored, so any link in the text leads to the picker.
    connect(m_statusText, &QLabel::linkActivated, this, [this] { core::spawn(pick(), "pick a 3D model", logger); });
    column->addWidget(m_statusText, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void AssetUploadSrcUploadDialogPage::render(const AssetUploadState& s)
{
    logger.fine("Building AssetUploadScreenSrcUploadPage(" + s.toString() + ")");
    const QColor muted = theme::color(theme::kDark.onSurfaceVariant);
    const QColor primary = theme::color(theme::kDark.primary);
    const QColor error = theme::color(theme::kDark.error);
    // Adding a page to a QStackedWidget makes the stack its parent, so the cast holds as long as
    // m_waiting is added directly to the stack.
    auto* stack = static_cast<QStackedWidget*>(m_waiting->parentWidget());
    const bool waiting = s.is<WaitingForSrcFile>();
    const bool none = s.is<AssetUploadUninitialized>();
    // The zone takes input only while the flow waits for a file. The browse link does not pass
    // through the zone, so pick() and takeDrop check the state themselves.
    m_zone->setDropsAccepted(waiting);
    m_zone->setClicksAccepted(waiting);
    m_zoneBox->setTargetHeight(waiting ? 208 : 124);
    stack->setCurrentIndex(none ? 0 : waiting ? 1 : 2);
    m_waitingIcon->setPixmap(glyphPixmap(Glyph::cube, 48, m_zone->dragOver() ? primary : muted, devicePixelRatioF()));
    // The last lambda catches the remaining states and reads srcFilePath from them, so a new state
    // without that member fails to compile until it gets a case here. An empty path gives an empty
    // file name.
    const std::string path = s.when([](const AssetUploadUninitialized&) { return std::string(); },
                                    [](const WaitingForSrcFile&) { return std::string(); },
                                    [](const auto& v) { return v.srcFilePath; });
    m_fileName->setText(core::toQString(core::pathFromUtf8(path).filename()));
    if (auto* kindIcon = m_loaded->findChild<QLabel*>(QStringLiteral("kindIcon"));
        kindIcon != nullptr && !path.empty()) {
        kindIcon->setPixmap(sourceKindIcon(path, 40, devicePixelRatioF()));
    }

    // These defaults describe a page with no status. Each case sets just what differs, and
    // everything is applied below, so nothing lingers from the previous state. Going from
    // SrcUploading to AssetUpdateFailed, for example, takes the height from 68 to 48, hides the
    // progress bar, since progress stays false, and shows Retry.
    int boxHeight = 0;
    QString title;
    QString icon;
    QColor iconColor = primary;
    bool progress = false;
    bool busy = false;
    bool retry = false;
    QString text;
    QColor textColor = muted;
    s.when([&](const AssetUploadUninitialized&) {},
           [&](const WaitingForSrcFile&) {
               text = QStringLiteral("Drag &amp; Drop a .blend, .zip (blend) .usdz or .glb  asset or "
                                     "<a href=\"browse\" style=\"color:%1; text-decoration:none\"> browse </a>"
                                     "to upload.")
                          .arg(primary.name());
           },
           [&](const SrcFileLoaded& v) {
               boxHeight = 48;
               if (v.error) {
                   title = QStringLiteral("Upload Error");
                   icon = QStringLiteral("\u24D8");
                   iconColor = error;
                   // The label parses HTML, so a message such as "a < b" must be escaped or part
                   // of it could be taken for a tag.
                   text = QString::fromStdString(v.error->message).toHtmlEscaped();
                   textColor = error;
               }
           },
           [&](const SrcUploading& v) {
               boxHeight = 68;
               title = QStringLiteral("Uploading");
               progress = true;
               m_progress->setValue(v.progress);
               text = QStringLiteral("Please don’t close Quorvel Hub while the upload is in progress.");
           },
           [&](const SrcUploadComplete&) {
               boxHeight = 68;
               title = QStringLiteral("Upload Complete");
               progress = true;
               // The bar is set to 1 here rather than left at the last reported progress, which
               // may have been lower.
               m_progress->setValue(1);
               text = QStringLiteral("3D model successfully uploaded.");
           },
           [&](const AssetUpdating&) {
               boxHeight = 68;
               title = QStringLiteral("Updating");
               busy = true;
               text = QStringLiteral("Please don’t close Quorvel Hub while the update is in progress.");
           },
           [&](const AssetUpdated&) {
               boxHeight = 48;
               title = QStringLiteral("Update Complete");
               icon = QStringLiteral("\u2714");
               text = QStringLiteral("Asset successfully updated.");
           },
           [&](const AssetUpdateFailed& v) {
               boxHeight = 48;
               title = QStringLiteral("Update Error");
               retry = true;
               text = QString::fromStdString(v.error.message).toHtmlEscaped();
               textColor = error;
           });
    // The height doubles as the visibility switch: the uninitialized and waiting states leave it
    // at 0, which hides the whole box with its labels, bars and button.
    m_statusBox->setTargetHeight(boxHeight);
    m_statusBox->setVisible(boxHeight > 0);
    m_statusTitle->setText(title);
    m_statusIcon->setText(icon);
    setTextColor(m_statusIcon, iconColor);
    m_progress->setVisible(progress);
    m_busy->setVisible(busy);
    m_retry->setVisible(retry);
    m_statusText->setText(text);
    setTextColor(m_statusText, textColor);
    // The waiting text is the one with a link in it, so the hand cursor goes with that state.
    m_statusText->setCursor(waiting ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AssetUploadSrcUploadDialogPage::react(const AssetUploadState& s)
{
    if (s.is<SrcUploadComplete>()) {
        // The flow is read when the second is over: a closed page has reset
        // it by then, and the step finds nothing to act on.
        core::ProviderContainer& container = m_container;
        // The id and version are copied because the page may be gone when the second is over. The
        // callback captures no page pointer, so closing the page does not cancel the wait; it
        // still runs and reads the flow from the container.
        const std::int64_t id = m_composableId;
        const model::ComposableVersion version = m_version;
        core::spawn(afterASecond(container,
                                 [&container, id, version] {
                                     try {
                                         container.read(assetUploadProvider)->updateComposable(id, version);
                                     } catch (const std::exception& e) {
                                         logger.info(std::string("no version made: ") + e.what());
                                     }
                                 }),
                    "create the version",
                    logger);
    } else if (s.is<AssetUpdated>()) {
        core::spawn(afterASecond(m_container,
                                 [this, alive = aliveGuard(this)] {
                                     // Unlike the update above, this callback needs the page
                                     // itself, so it holds a guard and does nothing if the page
                                     // was destroyed during the second.
                                     if (alive) {
                                         closeDialog();
                                     }
                                 }),
                    "close the page",
                    logger);
    } else if (const auto* w = s.as<WaitingForSrcFile>(); w && w->error) {
        // A waiting state with an error means the last file was not taken. The zone stays open for
        // another one, and the shake is the page's only sign of it, as render shows the usual
        // waiting text.
        m_zone->shake();
    }
}

void AssetUploadSrcUploadDialogPage::takeDrop(const QString& path)
{
    // The state is checked at the moment of delivery, because a picker can stay open while a drop
    // moves the flow on. The late file is then ignored.
    if (!m_flow || !m_flow->state().is<WaitingForSrcFile>()) {
        return;
    }
    m_flow->srcDoneDrop(path.toStdString());
}

QCoro::Task<void> AssetUploadSrcUploadDialogPage::pick()
{
    // The guard is taken before the wait, while the page surely exists. After the wait no member
    // may be touched until it has been checked.
    const core::AliveGuard alive = aliveGuard(this);
    if (!m_flow || !m_flow->state().is<WaitingForSrcFile>()) {
        co_return;
    }
    auto pickers = m_container.read(filePickersProvider);
    const std::optional<QString> picked = co_await pickers->pickFile(
        this, QStringLiteral("Choose a 3D model to upload"), kModelExtensions);
    // An empty result means no file was chosen, and the flow stays as it was.
    if (!alive || !picked) {
        co_return;
    }
    takeDrop(*picked);
}

void AssetUploadSrcUploadDialogPage::closeDialog()
{
    // Both the exit button and the timer after an update lead here, so the page may have no route
    // or one that is no longer mounted. In those cases the call does nothing.
    if (DialogRoute* route = DialogRoute::of(this); route && route->isMounted()) {
        route->close();
    }
}

} // namespace qh::ui::assets
