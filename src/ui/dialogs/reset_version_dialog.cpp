/*
 * Lists the versions of one composable, lets the user mark one and resets to it. Four watched
 * states feed viewOfStates(), which reduces them to a loading, error or list view, and apply()
 * writes that view into a stack of three pages made once. Their changes reach apply() through
 * m_applyLater, while a row press changes only m_selected and refreshes the marks and the button
 * directly. setVersion() raises m_resetting and spawns reset(), which works on copied ids and
 * returns to the page only while its route guard is alive.
 */
#include "ui/dialogs/reset_version_dialog.h"

#include "backend/rest/api_exception.h"
#include "core/clock.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/version_reset.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/info_chip.h"
#include "ui/widgets/loading_indicator.h"
#include "ui/widgets/once_per_turn.h"
#include "ui/widgets/toasts.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <stdexcept>

QH_LOGGER("reset_version_dialog");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

constexpr int kListMaxHeight = 255;
// The panel behind the dialog's notice.
constexpr QRgb kNoticePanel = 0xFF0E0E10;

// Parts below a millisecond are cut off, which the minute-level text does not show.
std::int64_t msSinceEpoch(core::Instant t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// "MMMM d yyyy, HH:mm" in local time, with English month names.
QString creationText(core::Instant createdAt)
{
    // The value is read as UTC and then converted, so the offset valid on that date applies: 13:05
    // UTC shows as 15:05 where local time was two hours ahead.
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
    // The path below uses absolute coordinates made for this 18 x 18 box, so the two must be
    // changed together.
    explicit CheckMark(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(theme::color(theme::kDark.primary), 2.4);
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
        // WA_Hover makes Qt repaint the row when the pointer enters or leaves. paintEvent() draws
        // its background from underMouse(), and without those repaints the highlight would appear
        // late or stay behind.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QWidget::mouseReleaseEvent(event);
        // A press counts only if the left button is released inside the row, so sliding off before
        // the release cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onPress) {
            m_onPress();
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
        p.setBrush(theme::color(theme::Roles::rowHover));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    std::function<void()> m_onPress;
};

} // namespace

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

    // One page per kind of content, each made once.
    m_stack = new QStackedWidget(this);
    column()->addWidget(m_stack);

    m_loadingPage = new QWidget(m_stack);
    auto* loading = new QVBoxLayout(m_loadingPage);
    loading->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new LoadingIndicator(m_loadingPage);
    spinner->setObjectName(QStringLiteral("resetLoading"));
    spinner->setFixedSize(32, 32);
    loading->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_loadingPage);

    auto* errorPage = new QWidget(m_stack);
    auto* errorColumn = new QVBoxLayout(errorPage);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    m_error = new QLabel(errorPage);
    m_error->setObjectName(QStringLiteral("versionsError"));
    m_error->setWordWrap(true);
    m_error->setFont(theme::font(theme::TextStyle::bodyMedium));
    errorColumn->addWidget(m_error);
    m_stack->addWidget(errorPage);

    m_listPage = new QWidget(m_stack);
    auto* listColumn = new QVBoxLayout(m_listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(12);
    // Made without a parent; setWidget() below hands its ownership to the scroll area.
    m_rowsBox = new QWidget;
    m_rowsColumn = new QVBoxLayout(m_rowsBox);
    m_rowsColumn->setContentsMargins(0, 0, 0, 0);
    m_rowsColumn->setSpacing(2);
    m_list = new QScrollArea(m_listPage);
    m_list->setObjectName(QStringLiteral("versionList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setWidget(m_rowsBox);
    m_list->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns the automatic background fill on for the widget
    // it receives.
    m_rowsBox->setAutoFillBackground(false);
    listColumn->addWidget(m_list);
    m_noticePanel = new NoticePanel(m_listPage);
    m_noticePanel->setObjectName(QStringLiteral("backupPanel"));
    auto* panelLayout = new QVBoxLayout(m_noticePanel);
    panelLayout->setContentsMargins(12, 10, 12, 10);
    m_notice = colouredLabel(QString(), theme::color(theme::Roles::noticeYellow), m_noticePanel);
    m_notice->setObjectName(QStringLiteral("backupNotice"));
    m_notice->setWordWrap(true);
    panelLayout->addWidget(m_notice);
    m_noticePanel->hide();
    listColumn->addWidget(m_noticePanel);
    m_stack->addWidget(m_listPage);

    QHBoxLayout* buttons = addButtonRow();
    buttons->addWidget(new DialogCancelButton(
        QStringLiteral("Cancel"), [this] { closeRoute(); }, this));
    m_setVersion = new DialogButton(QStringLiteral("Set Version"), {}, this);
    m_setVersion->setObjectName(QStringLiteral("setVersionButton"));
    // The button takes ownership of the effect, and applyButton() gets it back through
    // graphicsEffect(), so no member is kept for it.
    auto* opacity = new QGraphicsOpacityEffect(m_setVersion);
    m_setVersion->setGraphicsEffect(opacity);
    buttons->addWidget(m_setVersion);

    // Must exist before the watches below, because the callback they share dereferences
    // m_applyLater.
    m_applyLater = new OncePerTurn(this, [this] { apply(viewOfStates()); });
    const auto applyLater = [this] { m_applyLater->request(); };
    // The composable and its version list are looked up by id, the blend folder by uid, and the
    // backup folder has no key.
    m_composable = container.watch(sync::composableStateControllerProvider, m_composableId, applyLater);
    m_versions = container.watch(sync::composableVersionsProvider, m_composableId, applyLater);
    m_folder = container.watch(sync::blendFolderProvider, m_composableUid, applyLater);
    m_backups = container.watch(sync::backupScenesFolderProvider, applyLater);
    // Called directly, so the page has its content and size from the start and does not wait for a
    // first change.
    apply(viewOfStates());

    // Once per opening, behind the first build.
    // The timer's context drops the call with the page.
    QTimer::singleShot(0, this, [this] {
        if (!m_composable) {
            return;
        }
        // The result of load() is not used here; new data reaches the page through the watch on
        // m_composable, which requests another apply(). m_updatedAt is the time that show() was
        // given.
        entity::NetworkFirstWebsocketEager behaviour;
        behaviour.feedDataSource = entity::FeedDataSource::network;
        behaviour.peekUpdatedAt = m_updatedAt;
        behaviour.skipCacheSet = false;
        behaviour.minUpdatedAtDifference = 5s;
        behaviour.minTimeSinceLoad = 30s;
        behaviour.maxCacheAge = 120s;
        m_composable->load(behaviour);
    });
}

ResetVersionDialogPage::~ResetVersionDialogPage() = default;

// m_rows keeps its widgets while the loading or error page is in front, so the shown page is
// checked first; otherwise a row that is not on screen would be returned.
QWidget* ResetVersionDialogPage::row(std::int64_t versionId) const
{
    if (m_shown != Shown::list) {
        return nullptr;
    }
    for (const Row& r : m_rows) {
        if (r.version.id == versionId) {
            return r.widget;
        }
    }
    return nullptr;
}

QLabel* ResetVersionDialogPage::backupNotice() const
{
    // isHidden() tells whether the panel itself was hidden. isVisible() would also be false while
    // the dialog as a whole is not on screen.
    return m_shown == Shown::list && !m_noticePanel->isHidden() ? m_notice : nullptr;
}

QLabel* ResetVersionDialogPage::errorText() const
{
    return m_shown == Shown::error ? m_error : nullptr;
}

// The one condition for both the button's state and the check in setVersion(): a version is
// selected and no reset is running.
bool ResetVersionDialogPage::setVersionEnabled() const
{
    return !m_resetting && m_selected.has_value();
}

ResetVersionDialogPage::View ResetVersionDialogPage::viewOfStates() const
{
    View view;
    const auto* composable = m_composable->state().synced();
    const sync::VersionList& list = m_versions->state();
    // The order of the tests decides which page wins. A list that is loading and still carries an
    // error shows the spinner, and an error appears only once the composable is synced.
    if (composable == nullptr || list.loading) {
        view.shown = Shown::loading;
    } else if (list.error) {
        view.shown = Shown::error;
        view.error = *list.error;
    } else {
        view.shown = Shown::list;
        // Points into the watched state and is no copy, so a View must be used before that state
        // changes. The callers here pass it straight to apply().
        view.versions = &list.versions;
        view.currentId = composable->data.currentComposableVersionId;
        // An unset noticePath hides the notice. If a blend folder is there but the backup folder
        // is not known, the path is set to an empty text and the notice shows without one.
        if (m_folder->state().folder) {
            const sync::FolderAnswer& backups = m_backups->state();
            view.noticePath = backups.folder ? core::toUtf8(*backups.folder) : std::string();
        }
    }
    return view;
}

void ResetVersionDialogPage::apply(const View& view)
{
    m_shown = view.shown;
    QWidget* page = m_loadingPage;
    switch (view.shown) {
    case Shown::loading:
        break;
    case Shown::error:
        m_error->setText(QString::fromStdString(view.error));
        page = m_error->parentWidget();
        break;
    case Shown::list:
        // Rows are rebuilt only when the list differs, so a change of the current version or of a
        // folder leaves the row widgets and the scroll position alone.
        if (*view.versions != m_rowVersions) {
            makeRows(*view.versions);
        }
        m_currentId = view.currentId;
        m_noticePanel->setVisible(view.noticePath.has_value());
        if (view.noticePath) {
            m_notice->setText(QStringLiteral("\u26A0\uFE0F Existing Scene Data Detected. Backup will be saved to ")
                              + QString::fromStdString(*view.noticePath));
        }
        page = m_listPage;
        break;
    }
    // The stack is as high as the page it shows, as the page alone would be.
    for (int i = 0; i < m_stack->count(); ++i) {
        // QStackedWidget takes its size hint from its largest page. The Ignored policy removes the
        // pages behind from that calculation, so a long list does not stretch the spinner page.
        QWidget* p = m_stack->widget(i);
        p->setSizePolicy(p == page ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                         p == page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    m_stack->setCurrentWidget(page);
    // Runs for each view, after the rows and m_currentId are up to date, since rows can stay while
    // the current version moves to another one.
    applyMarks();
    applyButton();
    // Activated first, so that adjustSize() measures the new height of the list and the notice and
    // not an outdated one.
    m_listPage->layout()->activate();
    adjustSize();
}

void ResetVersionDialogPage::makeRows(const std::vector<model::ComposableVersionPeekV2>& versions)
{
    for (Row& r : m_rows) {
        // Deleted at once, so the old rows have left the layout when the height is measured below.
        // pressRow() does not lead here, so a row is not destroyed inside its own mouse handler.
        delete r.widget;
    }
    m_rows.clear();
    // A copy, because the argument refers to state that can change; apply() compares the next list
    // against it.
    m_rowVersions = versions;
    for (const model::ComposableVersionPeekV2& v : versions) {
        Row r;
        r.version = v;
        r.failed = v.status.is<model::ComposableVersionStatusFailed>();
        // Captured by value below, since v and r do not outlive the loop that makes the rows.
        const std::int64_t id = v.id;
        // A row is the page's child: it is never pressed after the page went.
        auto* w = new VersionRow([this, id] { pressRow(id); }, m_rowsBox);
        w->setObjectName(QStringLiteral("versionRow-%1").arg(v.id));
        auto* line = new QHBoxLayout(w);
        line->setContentsMargins(4, 4, 8, 4);
        line->setSpacing(8);
        auto* chip = new InfoChip(QStringLiteral("V%1").arg(v.contentVersion), w);
        // Mouse events pass through the chip to the row, so a click on the chip presses the row as
        // well.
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
                glyphPixmap(Glyph::errorOutlined, 18, theme::color(theme::Roles::failure), devicePixelRatioF()));
            line->addWidget(icon);
        }
        // The row owns both marks. The pointers kept in Row are valid until the next rebuild
        // deletes the widget and clears m_rows.
        r.current = colouredLabel(QStringLiteral("Current Version"), theme::color(theme::Roles::secondaryLabel), w);
        r.current->setObjectName(QStringLiteral("currentVersion"));
        r.current->hide();
        line->addWidget(r.current);
        r.check = new CheckMark(w);
        r.check->setObjectName(QStringLiteral("selectedCheck"));
        line->addWidget(r.check);
        r.widget = w;
        m_rowsColumn->addWidget(w);
        m_rows.push_back(std::move(r));
    }
    // A selection of a version the list no longer has goes with it.
    if (m_selected
        && std::none_of(versions.begin(), versions.end(), [&](const auto& v) { return v.id == m_selected->id; })) {
        m_selected.reset();
    }
    m_rowsColumn->activate();
    // The layout was activated above so that the hint counts the new rows. Rows that need 100 px
    // get a list of 100, while rows that need 400 get 255 and scroll.
    m_list->setFixedHeight(std::min(kListMaxHeight, m_rowsBox->sizeHint().height()));
}

// Derives both marks from m_currentId and m_selected alone, so it can run after either changes
// without a rebuild. If no current version is known, no row carries the label.
void ResetVersionDialogPage::applyMarks()
{
    for (const Row& r : m_rows) {
        r.current->setVisible(m_currentId && *m_currentId == r.version.id);
        r.check->setVisible(m_selected && m_selected->id == r.version.id);
    }
}

// Gives the button its action or takes it away, and fades it to half opacity while it has none. It
// has to run after each change of m_selected or m_resetting, as nothing else updates the button.
void ResetVersionDialogPage::applyButton()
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
        // The current version and failed ones cannot be selected. A press on such a row leaves an
        // earlier selection as it was.
        if ((m_currentId && *m_currentId == versionId) || r.failed) {
            return;
        }
        // A second press on the same row clears the selection: pressing 7 twice leaves nothing
        // selected, while pressing 7 and then 9 leaves 9.
        if (m_selected && m_selected->id == versionId) {
            m_selected.reset();
        } else {
            // Keeps a copy of the version, so the selection survives a rebuild of the rows.
            m_selected = r.version;
        }
        applyMarks();
        applyButton();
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
    // The check above guarantees that m_selected holds a value. Rows can still be pressed during
    // the reset, so the id is fixed here and later presses do not affect the running one.
    const std::int64_t versionId = m_selected->id;
    m_resetting = true;
    applyButton();
    core::spawn(reset(m_container, this, m_composableId, m_composableUid, versionId), "reset version", logger);
}

// Runs detached from the page: ids and uid are held by value in the coroutine's frame, so the
// reset continues if the dialog closes. The container comes by reference and must outlive it, and
// page may be used only after the guard was asked.
QCoro::Task<void> ResetVersionDialogPage::reset(core::ProviderContainer& container, ResetVersionDialogPage* page,
                                                std::int64_t composableId, std::string composableUid,
                                                std::int64_t versionId)
{
    const core::AliveGuard open = routeGuard(page);
    const auto mounted = [&] { return open.alive(); };
    std::optional<std::string> failure;
    try {
        co_await sync::VersionReset::resetToVersion(container, composableId, std::move(composableUid), versionId);
    } catch (const sync::BackupError& e) {
        // This handler has to stand before the one for std::exception to be reached. It also sets
        // failure, so a backup error opens this message first and the "Reset Error" message below
        // after it.
        if (mounted()) {
            showErrorMessageDialog(page, QString::fromStdString(e.what()), QStringLiteral("Backup Error"));
        }
        failure = backend::userTextOf(e);
    } catch (const std::exception& e) {
        failure = backend::userTextOf(e);
    }
    if (failure) {
        // Logged whether or not the dialog is still open, so a reset that fails after its page
        // closed leaves a trace.
        logger.severe("reset of c-" + std::to_string(composableId) + " to version " + std::to_string(versionId)
                      + " failed: " + *failure);
        if (mounted()) {
            showErrorMessageDialog(page, QString::fromStdString(*failure), QStringLiteral("Reset Error"));
        }
    }
    // The lines below dereference page, so the guard is asked once more right before them.
    if (!mounted()) {
        co_return;
    }
    // Reached after success and failure alike: the flag is cleared, the button gets its state
    // back, and the dialog closes in both cases.
    page->m_resetting = false;
    page->applyButton();
    page->closeRoute();
}

// Needs a window with a dialog host and throws std::logic_error without one. The uid is taken by
// value and moved on into the page.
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
