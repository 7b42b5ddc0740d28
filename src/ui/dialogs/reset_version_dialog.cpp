#include "ui/dialogs/reset_version_dialog.h"

#include "backend/rest/api_exception.h"
#include "backend/rest/service_clients.h"
#include "core/clock.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/scenes/scene_backup.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/info_chip.h"
#include "ui/widgets/loading_indicator.h"
#include "ui/widgets/toasts.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <stdexcept>

QH_LOGGER("reset_version_dialog");

namespace qh::ui {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kListMaxHeight = 255;
constexpr QRgb kFailedRed = 0xFFFF4646;
constexpr QRgb kCheckBlue = 0xFF316BFF;
constexpr QRgb kNoticeYellow = 0xFFFFD60A;
constexpr QRgb kNoticePanel = 0xFF0E0E10;

std::int64_t msSinceEpoch(core::Instant t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// "MMMM d yyyy, HH:mm" in local time, with English month names.
QString creationText(core::Instant createdAt)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch(createdAt), Qt::UTC).toLocalTime();
    return QLocale(QLocale::English).toString(local, QStringLiteral("MMMM d yyyy, HH:mm"));
}

QLabel* colouredLabel(const QString& text, QColor colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme::font(theme::TextStyle::bodyMedium));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// The blue check mark of the selected row.
class CheckMark final : public QWidget {
public:
    explicit CheckMark(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgba(kCheckBlue), 2.4);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        QPainterPath path;
        path.moveTo(3.5, 9.5);
        path.lineTo(7.5, 13.5);
        path.lineTo(14.5, 4.5);
        p.drawPath(path);
    }
};

// The dark box of the backup notice.
class NoticePanel final : public QWidget {
public:
    explicit NoticePanel(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kNoticePanel));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// One version: its chip and creation time on the left, its marks on the right.
class VersionRow final : public QWidget {
public:
    VersionRow(std::function<void()> onPress, QWidget* parent) : QWidget(parent), m_onPress(std::move(onPress))
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QWidget::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onPress) {
            // The press may rebuild the page: run it once this event is done.
            QTimer::singleShot(0, this, [press = m_onPress] { press(); });
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!underMouse()) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 13));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    std::function<void()> m_onPress;
};

} // namespace

// --- small holders

const core::Provider<ResettingVersion> resettingVersionProvider{
    "_resettingVersionProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<ResettingVersion>();
    }};

const core::Provider<SelectedVersion> selectedVersionProvider{
    "_selectedVersionProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<SelectedVersion>();
    }};

ComposableVersions::ComposableVersions(core::ProviderContainer& container, std::int64_t composableId)
    : StateHolder(VersionList{})
{
    core::spawn(fetch(container, composableId), "list versions", logger);
}

QCoro::Task<void> ComposableVersions::fetch(core::ProviderContainer& container, std::int64_t composableId)
{
    const auto alive = guard();
    VersionList list;
    list.loading = false;
    try {
        auto client = container.read(backend::composableApiClientProvider);
        list.versions = co_await client->listVersions(composableId);
    } catch (const std::exception& e) {
        list.error = backend::userTextOf(e);
    }
    if (!alive) {
        co_return;
    }
    if (list.error) {
        logger.warning("listing the versions of c-" + std::to_string(composableId) + " failed: " + *list.error);
    }
    setState(std::move(list));
}

const core::FamilyProvider<ComposableVersions, std::int64_t> composableVersionsProvider{
    "_composableVersionsProvider", [](core::Ref& ref, const std::int64_t& composableId) {
        return std::make_unique<ComposableVersions>(ref.container(), composableId);
    }};

// --- folder look-ups

void FolderLookupEnd::finish(std::optional<fs::path> found)
{
    if (done) {
        return;
    }
    done = true;
    folder = std::move(found);
    Q_EMIT ended();
}

FolderLookup::FolderLookup(LookUp lookUp, std::string what)
    : StateHolder(FolderAnswer{}), m_end(std::make_shared<FolderLookupEnd>())
{
    core::spawn(run(std::move(lookUp), std::move(what)), "folder look-up", logger);
}

QCoro::Task<void> FolderLookup::run(LookUp lookUp, std::string what)
{
    const auto alive = guard();
    // The waiters hold the end, not the holder: they learn the answer even
    // when the dialog closed and let the holder go meanwhile.
    const std::shared_ptr<FolderLookupEnd> end = m_end;
    FolderAnswer answer;
    answer.loading = false;
    try {
        QCoro::Task<std::optional<fs::path>> task = lookUp();
        answer.folder = co_await task;
    } catch (const std::exception& e) {
        logger.warning(what + " failed: " + e.what());
        answer.failed = true;
    }
    if (alive) {
        setState(answer);
    }
    end->finish(answer.folder);
}

QCoro::Task<std::optional<fs::path>> FolderLookup::settled() const
{
    const std::shared_ptr<FolderLookupEnd> end = m_end;
    if (!end->done) {
        co_await qCoro(end.get(), &FolderLookupEnd::ended);
    }
    co_return end->folder;
}

namespace {

QCoro::Task<std::optional<fs::path>> findSceneFolder(core::ProviderContainer& container, std::string composableUid)
{
    co_return co_await sync::DepHelpers::getBlendSceneFolderByComposableUid(std::move(composableUid), container);
}

QCoro::Task<std::optional<fs::path>> makeBackupsFolder(std::shared_ptr<core::Folders> folders)
{
    auto work = [folders] { return folders->backupScenesFolder(); };
    const fs::path folder = co_await core::runOnWorker(std::move(work));
    co_return folder;
}

} // namespace

const core::FamilyProvider<FolderLookup, std::string> blendFolderProvider{
    "_blendFolderProvider", [](core::Ref& ref, const std::string& composableUid) {
        core::ProviderContainer* container = &ref.container();
        return std::make_unique<FolderLookup>(
            [container, composableUid] { return findSceneFolder(*container, composableUid); },
            "scene folder look-up of " + composableUid);
    }};

const core::Provider<FolderLookup> backupScenesFolderProvider{
    "backupScenesFolderProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        std::shared_ptr<core::Folders> folders = ref.container().read(core::foldersProvider);
        return std::make_unique<FolderLookup>([folders] { return makeBackupsFolder(folders); }, "scene backups folder");
    }};

// --- the page

ResetVersionDialogPage::ResetVersionDialogPage(core::ProviderContainer& container, std::int64_t composableId,
                                               std::string composableUid, core::Instant updatedAt, QWidget* parent)
    : DialogPage(parent), m_container(container), m_composableId(composableId),
      m_composableUid(std::move(composableUid)), m_updatedAt(updatedAt)
{
    logger.fine("Building ResetVersionDialogPage");
    setObjectName(QStringLiteral("ResetVersionDialogPage"));
    setFixedWidth(380);
    addTitle(QStringLiteral("Set Current Version"));
    m_contentColumn = new QVBoxLayout;
    m_contentColumn->setContentsMargins(0, 0, 0, 0);
    column()->addLayout(m_contentColumn);

    QHBoxLayout* buttons = addButtonRow();
    buttons->addWidget(new DialogCancelButton(
        QStringLiteral("Cancel"), [this] { closeRoute(); }, this));
    m_setVersion = new DialogButton(QStringLiteral("Set Version"), {}, this);
    m_setVersion->setObjectName(QStringLiteral("setVersionButton"));
    auto* opacity = new QGraphicsOpacityEffect(m_setVersion);
    m_setVersion->setGraphicsEffect(opacity);
    buttons->addWidget(m_setVersion);

    const auto rebuildLater = [this] { scheduleRebuild(); };
    m_composable = container.watch(sync::composableStateControllerProvider, m_composableId, rebuildLater);
    m_versions = container.watch(composableVersionsProvider, m_composableId, rebuildLater);
    m_folder = container.watch(blendFolderProvider, m_composableUid, rebuildLater);
    m_backups = container.watch(backupScenesFolderProvider, rebuildLater);
    m_resetting = container.watch(resettingVersionProvider, [this] { refreshButton(); });
    m_selected = container.watch(selectedVersionProvider, [this] {
        refreshMarks();
        refreshButton();
    });
    rebuild();

    // Once per opening, behind the first build.
    QPointer<ResetVersionDialogPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->m_composable) {
            return;
        }
        entity::NetworkFirstWebsocketEager behaviour;
        behaviour.feedDataSource = entity::FeedDataSource::network;
        behaviour.peekUpdatedAt = self->m_updatedAt;
        behaviour.skipCacheSet = false;
        behaviour.minUpdatedAtDifference = 5s;
        behaviour.minTimeSinceLoad = 30s;
        behaviour.maxCacheAge = 120s;
        self->m_composable->load(behaviour);
    });
}

ResetVersionDialogPage::~ResetVersionDialogPage() = default;

QWidget* ResetVersionDialogPage::row(std::int64_t versionId) const
{
    for (const Row& r : m_rows) {
        if (r.version.id == versionId) {
            return r.widget;
        }
    }
    return nullptr;
}

bool ResetVersionDialogPage::setVersionEnabled() const
{
    return !m_resetting->state() && m_selected->state().has_value();
}

void ResetVersionDialogPage::scheduleRebuild()
{
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

void ResetVersionDialogPage::rebuild()
{
    ContentKey key;
    const auto* composable = m_composable->state().synced();
    const VersionList& list = m_versions->state();
    if (composable == nullptr || list.loading) {
        key.shown = Shown::loading;
    } else if (list.error) {
        key.shown = Shown::error;
        key.error = *list.error;
    } else {
        key.shown = Shown::list;
        key.versions = list.versions;
        key.currentId = composable->data.currentComposableVersionId;
        const FolderAnswer& folder = m_folder->state();
        if (folder.folder) {
            const FolderAnswer& backups = m_backups->state();
            key.noticePath = backups.folder ? core::toUtf8(*backups.folder) : std::string();
        }
    }
    if (m_key == key) {
        return;
    }
    m_key = key;
    m_shown = key.shown;
    delete m_content;
    m_content = new QWidget(this);
    m_notice = nullptr;
    m_error = nullptr;
    m_rows.clear();
    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(12);

    switch (key.shown) {
    case Shown::loading: {
        auto* spinner = new LoadingIndicator(m_content);
        spinner->setObjectName(QStringLiteral("resetLoading"));
        spinner->setFixedSize(32, 32);
        content->addWidget(spinner, 0, Qt::AlignCenter);
        break;
    }
    case Shown::error:
        m_error = new QLabel(QString::fromStdString(key.error), m_content);
        m_error->setObjectName(QStringLiteral("versionsError"));
        m_error->setWordWrap(true);
        m_error->setFont(theme::font(theme::TextStyle::bodyMedium));
        content->addWidget(m_error);
        break;
    case Shown::list: {
        auto* inner = new QWidget;
        auto* rows = new QVBoxLayout(inner);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(2);
        for (const model::ComposableVersionPeekV2& v : key.versions) {
            Row r;
            r.version = v;
            r.current = key.currentId && *key.currentId == v.id;
            r.failed = v.status.is<model::ComposableVersionStatusFailed>();
            const std::int64_t id = v.id;
            QPointer<ResetVersionDialogPage> self(this);
            auto* w = new VersionRow(
                [self, id] {
                    if (self) {
                        self->pressRow(id);
                    }
                },
                inner);
            w->setObjectName(QStringLiteral("versionRow-%1").arg(v.id));
            auto* line = new QHBoxLayout(w);
            line->setContentsMargins(4, 4, 8, 4);
            line->setSpacing(8);
            auto* chip = new InfoChip(QStringLiteral("V%1").arg(v.contentVersion), w);
            chip->setAttribute(Qt::WA_TransparentForMouseEvents);
            line->addWidget(chip);
            auto* created = colouredLabel(creationText(v.createdAt), theme::color(theme::kDark.onSurface), w);
            created->setObjectName(QStringLiteral("versionCreated"));
            line->addWidget(created);
            line->addStretch(1);
            if (r.failed) {
                auto* icon = new QLabel(w);
                icon->setObjectName(QStringLiteral("versionFailed"));
                icon->setPixmap(
                    glyphPixmap(Glyph::errorOutlined, 18, QColor::fromRgba(kFailedRed), devicePixelRatioF()));
                line->addWidget(icon);
            }
            if (r.current) {
                auto* current = colouredLabel(QStringLiteral("Current Version"), QColor(0x9E, 0x9E, 0x9E), w);
                current->setObjectName(QStringLiteral("currentVersion"));
                line->addWidget(current);
            }
            r.check = new CheckMark(w);
            r.check->setObjectName(QStringLiteral("selectedCheck"));
            line->addWidget(r.check);
            r.widget = w;
            rows->addWidget(w);
            m_rows.push_back(std::move(r));
        }
        auto* area = new QScrollArea(m_content);
        area->setObjectName(QStringLiteral("versionList"));
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidget(inner);
        area->viewport()->setAutoFillBackground(false);
        inner->setAutoFillBackground(false);
        area->setFixedHeight(std::min(kListMaxHeight, inner->sizeHint().height()));
        content->addWidget(area);
        if (key.noticePath) {
            auto* panel = new NoticePanel(m_content);
            panel->setObjectName(QStringLiteral("backupPanel"));
            auto* panelLayout = new QVBoxLayout(panel);
            panelLayout->setContentsMargins(12, 10, 12, 10);
            m_notice = colouredLabel(
                QStringLiteral("\u26A0\uFE0F Existing Scene Data Detected. Backup will be saved to ")
                    + QString::fromStdString(*key.noticePath),
                QColor::fromRgba(kNoticeYellow),
                panel);
            m_notice->setObjectName(QStringLiteral("backupNotice"));
            m_notice->setWordWrap(true);
            panelLayout->addWidget(m_notice);
            content->addWidget(panel);
        }
        break;
    }
    }
    m_contentColumn->addWidget(m_content);
    refreshMarks();
    refreshButton();
    adjustSize();
}

void ResetVersionDialogPage::refreshMarks()
{
    const std::optional<model::ComposableVersionPeekV2>& selected = m_selected->state();
    for (const Row& r : m_rows) {
        r.check->setVisible(selected && selected->id == r.version.id);
    }
}

void ResetVersionDialogPage::refreshButton()
{
    const bool enabled = setVersionEnabled();
    if (enabled) {
        m_setVersion->setOnPressed([this] { setVersion(); });
    } else {
        m_setVersion->setOnPressed({});
    }
    if (auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(m_setVersion->graphicsEffect())) {
        opacity->setOpacity(enabled ? 1.0 : 0.5);
    }
}

void ResetVersionDialogPage::pressRow(std::int64_t versionId)
{
    for (const Row& r : m_rows) {
        if (r.version.id != versionId) {
            continue;
        }
        if (r.current || r.failed) {
            return;
        }
        const std::optional<model::ComposableVersionPeekV2>& selected = m_selected->state();
        if (selected && selected->id == versionId) {
            m_selected->set(std::nullopt);
        } else {
            m_selected->set(r.version);
        }
        return;
    }
}

void ResetVersionDialogPage::setVersion()
{
    // The button takes no press from here on; a second press in the same
    // turn finds the flag.
    if (!setVersionEnabled()) {
        return;
    }
    const std::int64_t versionId = m_selected->state()->id;
    m_resetting->set(true);
    core::spawn(reset(m_container, QPointer<ResetVersionDialogPage>(this), m_composableId, m_composableUid, versionId),
                "reset version",
                logger);
}

QCoro::Task<void> ResetVersionDialogPage::reset(core::ProviderContainer& container,
                                                QPointer<ResetVersionDialogPage> page, std::int64_t composableId,
                                                std::string composableUid, std::int64_t versionId)
{
    const DialogGuard guard(page);
    const auto mounted = [&] { return page && guard.mounted(); };
    // Held here, so the look-ups and the backup go on when the page closes.
    std::shared_ptr<FolderLookup> folderLookup = container.read(blendFolderProvider, composableUid);
    const std::shared_ptr<FolderLookup> backupsLookup = container.read(backupScenesFolderProvider);
    const std::shared_ptr<sync::ComposableStateController> composable = container.read(
        sync::composableStateControllerProvider, composableId);
    const std::shared_ptr<sync::SceneBackup> backup = container.read(sync::sceneBackupProvider);
    const std::shared_ptr<core::Clock> clock = container.read(core::clockProvider);

    std::optional<std::string> failure;
    bool stop = false;
    try {
        const std::optional<fs::path> folder = co_await folderLookup->settled();
        // Its answer is about to go stale: a later opening looks again.
        folderLookup.reset();
        if (folder) {
            const std::optional<fs::path> backups = co_await backupsLookup->settled();
            if (!backups) {
                logger.warning("No backup location selected");
                stop = true;
            } else {
                const fs::path target = sync::SceneBackup::backupPath(*backups, *folder, msSinceEpoch(clock->now()));
                const std::string move = core::toUtf8(*folder) + " -> " + core::toUtf8(target);
                logger.info("Renaming " + move);
                std::optional<std::string> backupFailure;
                try {
                    auto work = [backup, from = *folder, target] {
                        backup->moveFolder(from, target);
                        return true;
                    };
                    co_await core::runOnWorker(std::move(work));
                } catch (const std::exception& e) {
                    backupFailure = e.what();
                }
                if (backupFailure) {
                    logger.severe("backup failed: " + *backupFailure);
                    if (mounted()) {
                        showErrorMessageDialog(
                            page, QString::fromStdString(*backupFailure), QStringLiteral("Backup Error"));
                    }
                    throw std::runtime_error(*backupFailure);
                }
                logger.info("Successfully renamed " + move);
            }
        }
        if (!stop) {
            co_await composable->resetVersion(versionId);
        }
    } catch (const std::exception& e) {
        failure = backend::userTextOf(e);
    }
    if (failure) {
        logger.severe("reset of c-" + std::to_string(composableId) + " to version " + std::to_string(versionId)
                      + " failed: " + *failure);
        if (mounted()) {
            showErrorMessageDialog(page, QString::fromStdString(*failure), QStringLiteral("Reset Error"));
        }
    }
    if (!mounted()) {
        co_return;
    }
    page->m_resetting->set(false);
    page->closeRoute();
}

DialogRoute* ResetVersionDialog::show(QWidget* context, std::int64_t composableId, std::string composableUid,
                                      core::Instant updatedAt)
{
    logger.fine("Building ResetVersionDialog");
    DialogHost* host = DialogHost::of(context);
    if (!host) {
        throw std::logic_error("ResetVersionDialog: the window has no dialog host");
    }
    return host->push(new ResetVersionDialogPage(host->container(), composableId, std::move(composableUid), updatedAt));
}

} // namespace qh::ui
