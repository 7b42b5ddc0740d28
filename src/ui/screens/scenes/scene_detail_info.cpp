/*
 * Shows what is happening to one version of a scene and offers the actions that fit it, as a panel
 * with a left and a right part. Changes in the watched holders ask for a refresh, and apply() then
 * reads all current states and hands them to applyLeft() and applyRight(). The left part picks one
 * page of a stack, where a download in progress wins over the version's own state; the right part
 * shows either a notice or the buttons. Pages and buttons are kept and updated in place, so
 * setVersionId() only renews the watches and passes the new id on. Failures of the version take a
 * separate path, a listener that opens a dialog.
 */
#include "ui/screens/scenes/scene_detail_info.h"

#include "backend/rest/api_exception.h"
#include "bridge/plugin_controller.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/settings/scene_location_controller.h"
#include "core/spawn.h"
#include "core/text.h"
#include "media/render_state_controller.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/dialog_page.h"
#include "ui/dialogs/reset_version_dialog.h"
#include "ui/platform/clipboard.h"
#include "ui/screens/scenes/open_button.h"
#include "ui/screens/scenes/scene_detail_header_button.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/info_chip.h"
#include "ui/widgets/loading_indicator.h"
#include "ui/widgets/once_per_turn.h"
#include "ui/widgets/quorvel_ring.h"
#include "ui/widgets/toasts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

QH_LOGGER("scene_detail_info");

namespace qh::ui {

namespace {

using namespace std::chrono_literals;
using Kind = VersionProgressView::Kind;

// The track of the building ring.
constexpr std::uint32_t kRingTrack = 0xFF29292D;

// The colour goes into the label's own palette under WindowText, the role QLabel paints its text
// with. The parent owns the label.
QLabel* textLabel(const QString& text, const QFont& font, QColor colour, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

// The theme's label colour at an opacity between 0 and 1. Adding 0.5 before the cast rounds to the
// nearest step: 0.25 gives 64.25 and so 64, 0.5 gives 128, and 1.0 gives 255. A value outside the
// range is not clamped here.
QColor whiteAt(double alpha)
{
    QColor c = theme::color(theme::Roles::label);
    c.setAlpha(static_cast<int>(alpha * 255 + 0.5));
    return c;
}

// Small signs drawn by signPixmap() as paths, so they stay sharp at any size and take any colour.
// A new value needs its own case there, otherwise the pixmap stays transparent.
enum class Sign { downArrow, chevronDown, warning, crossedCircle };

// Allocates the pixmap in device pixels but draws in logical ones: size 12 at a ratio of 1.5 gives
// 18 x 18 pixels, while the paths below still count to 12. All coordinates are fractions of the
// size, so one set of numbers serves every size.
QPixmap signPixmap(Sign sign, int size, QColor colour, qreal dpr)
{
    QPixmap pixmap(static_cast<int>(size * dpr), static_cast<int>(size * dpr));
    // Must be set before the painter is opened, since the painter takes its scale from the
    // pixmap's ratio.
    pixmap.setDevicePixelRatio(dpr);
    // A new QPixmap has undefined content, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The stroke grows with the sign: 12 gives a line about 1.3 wide, 16 about 1.8.
    QPen pen(colour, s / 9.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    switch (sign) {
    case Sign::downArrow:
        path.moveTo(s * 0.5, s * 0.15);
        path.lineTo(s * 0.5, s * 0.85);
        path.moveTo(s * 0.22, s * 0.58);
        path.lineTo(s * 0.5, s * 0.85);
        path.lineTo(s * 0.78, s * 0.58);
        p.drawPath(path);
        break;
    case Sign::chevronDown:
        path.moveTo(s * 0.25, s * 0.38);
        path.lineTo(s * 0.5, s * 0.63);
        path.lineTo(s * 0.75, s * 0.38);
        p.drawPath(path);
        break;
    case Sign::warning: {
        // The triangle is filled, not stroked, and the exclamation mark then goes over it in a
        // second pen. Drawing them the other way round would cover the mark.
        QPainterPath tri;
        tri.moveTo(s * 0.5, s * 0.08);
        tri.lineTo(s * 0.96, s * 0.9);
        tri.lineTo(s * 0.04, s * 0.9);
        tri.closeSubpath();
        p.fillPath(tri, colour);
        QPen mark(theme::withOpacity(theme::color(theme::Roles::backdrop), 200.0 / 255.0), s / 9.0);
        // The round cap is what turns the single point below into a visible round dot as wide as
        // the pen.
        mark.setCapStyle(Qt::RoundCap);
        p.setPen(mark);
        p.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.6));
        p.drawPoint(QPointF(s * 0.5, s * 0.76));
        break;
    }
    case Sign::crossedCircle:
        p.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76));
        p.drawLine(QPointF(s * 0.24, s * 0.76), QPointF(s * 0.76, s * 0.24));
        break;
    }
    return pixmap;
}

// The pixel ratio is read from the parent once, when the label is made, so the parent must not be
// null. A later change of the ratio does not redraw the sign.
QLabel* signLabel(Sign sign, int size, QColor colour, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setPixmap(signPixmap(sign, size, colour, parent->devicePixelRatioF()));
    l->setFixedSize(size, size);
    return l;
}

} // namespace

// The leading view (a 28 x 28 ring of a progress with its small icon at the
// bottom right, or a spinner), a 12 px gap, then the title over the optional
// second line. A download's ring gives way to the spinner while its share of
// the whole cannot be told.
class VersionProgressText final : public QWidget {
public:
    // Decides which leading widgets get built: downloadRing builds both the ring and the spinner
    // and starts with the ring, while the other two build just the one they name.
    enum class Leading { downloadRing, buildingRing, spinner };

    VersionProgressText(Leading leading, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("progressText"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(12);
        // The spinner is also built for a download, hidden at first, so that set() can swap it
        // with the ring without building anything.
        if (leading != Leading::buildingRing) {
            m_spinner = new LoadingIndicator(this);
            m_spinner->setObjectName(QStringLiteral("progressSpinner"));
            m_spinner->setFixedSize(28, 28);
            m_spinner->setVisible(leading == Leading::spinner);
            row->addWidget(m_spinner, 0, Qt::AlignVCenter);
        }
        if (leading != Leading::spinner) {
            // The ring and its icon overlap, so they sit in a plain box at fixed positions instead
            // of in a layout. The 12 px icon at 16, 16 ends exactly at the box's 28 px edge.
            auto* box = new QWidget(this);
            m_ringBox = box;
            box->setFixedSize(28, 28);
            m_ring = new QuorvelRing(std::nullopt, 12, whiteAt(0.25), 0, theme::color(kRingTrack), 4, box);
            m_ring->setObjectName(QStringLiteral("buildingRing"));
            // The colour of the ring is handed over through the Highlight role of its palette, on
            // a copy, so the other roles keep their values.
            QPalette pal = m_ring->palette();
            pal.setColor(QPalette::Highlight, theme::color(theme::kDark.primary));
            m_ring->setPalette(pal);
            m_ring->setGeometry(0, 0, 28, 28);
            auto* icon = new QLabel(box);
            if (leading == Leading::buildingRing) {
                icon->setPixmap(glyphPixmap(Glyph::hammer, 12, whiteAt(0.25), box->devicePixelRatioF()));
            } else {
                icon->setPixmap(signPixmap(Sign::downArrow, 12, whiteAt(0.25), box->devicePixelRatioF()));
            }
            icon->setGeometry(16, 16, 12, 12);
            row->addWidget(box, 0, Qt::AlignVCenter);
        }
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        m_title = textLabel(QString(), theme::font(theme::TextStyle::titleMedium), whiteAt(1.0), this);
        m_title->setObjectName(QStringLiteral("progressTitle"));
        column->addWidget(m_title);
        m_second = textLabel(QString(), theme::font(theme::TextStyle::bodySmall), whiteAt(0.5), this);
        m_second->setObjectName(QStringLiteral("progressSecondLine"));
        column->addWidget(m_second);
        row->addLayout(column, 1);
    }

    // `indeterminate` only where there is a ring and a spinner to choose from.
    void set(const QString& title, double progress, const std::optional<QString>& secondLine,
             bool indeterminate = false)
    {
        setText(m_title, title);
        // The spinner kind has no ring, so the progress passed to it is ignored; the generic page
        // simply passes 0.
        if (m_ring != nullptr) {
            m_ring->setProgress(progress);
        }
        // Both exist only for the download kind. The other kinds skip this, so their single
        // leading widget stays visible whatever `indeterminate` says.
        if (m_ringBox != nullptr && m_spinner != nullptr) {
            m_ringBox->setVisible(!indeterminate);
            m_spinner->setVisible(indeterminate);
        }
        // Without a second line the label keeps its old text and is only hidden, so a stale text
        // can remain in it but is not shown.
        if (secondLine) {
            setText(m_second, *secondLine);
        }
        m_second->setVisible(secondLine.has_value());
    }

private:
    // set() runs again on every refresh, mostly with the same words; unchanged text is left alone
    // so that it causes no new layout or repaint.
    static void setText(QLabel* label, const QString& text)
    {
        if (label->text() != text) {
            label->setText(text);
        }
    }

    // These three stay null when the chosen leading view does not use them, so each use has to
    // test them first.
    QuorvelRing* m_ring = nullptr;
    QWidget* m_ringBox = nullptr;
    LoadingIndicator* m_spinner = nullptr;
    QLabel* m_title;
    QLabel* m_second;
};

// The settled version's chip (its number, and the chevron of the reset
// dialog while the scene is not connected) over the time of its update.
class VersionUpdatedInfo final : public QWidget {
public:
    // Starts empty with a chip that does nothing; set() has to fill it before the page is shown.
    explicit VersionUpdatedInfo(QWidget* parent);
    void set(const QString& chipText, bool connected, std::function<void()> onPress, const QString& when);

private:
    QLabel* m_chipText;
    QLabel* m_chevron;
    PressableChip* m_chip;
    QLabel* m_when;
};

namespace {

// An alert: its title, the content and the buttons at the bottom right.
class AlertPage final : public DialogPage {
public:
    // Created without a parent, since showDialog() is given the page together with the widget it
    // belongs to.
    explicit AlertPage(const QString& title, bool semiBold = true) : DialogPage(nullptr)
    {
        setObjectName(QStringLiteral("AlertPage"));
        addTitle(title, semiBold);
    }
};

// Takes the trace twice on purpose: alone for display, and inside `report`, which adds the ids and
// the title and is what goes to the clipboard. The strings are fixed when the dialog opens, so a
// later set() on the source does not change a report already on screen.
void showFullErrorReport(SceneErrorText* source, const QString& title, const QString& message,
                         const QString& sanitizedTrace, const QString& report, core::ProviderContainer& container)
{
    auto* page = new AlertPage(title);
    page->setObjectName(QStringLiteral("SceneErrorReport"));
    auto* box = new QWidget(page);
    box->setMaximumWidth(450);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    auto* msg = new QLabel(message, box);
    msg->setFont(theme::font(theme::TextStyle::bodyMedium));
    msg->setObjectName(QStringLiteral("reportMessage"));
    msg->setWordWrap(true);
    msg->setAutoFillBackground(false);
    theme::setLook(msg, theme::look::kReportLabel);
    boxColumn->addWidget(msg);
    auto* trace = textLabel(sanitizedTrace, theme::monospaceFont(theme::TextStyle::bodySmall), whiteAt(0.7), box);
    trace->setObjectName(QStringLiteral("reportTrace"));
    trace->setWordWrap(true);
    // Lets the user mark and copy a part of the trace with the mouse, besides copying the whole
    // report with the button.
    trace->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxColumn->addWidget(trace);
    page->column()->addWidget(box);
    QHBoxLayout* buttons = page->addButtonRow();
    buttons->addWidget(new DialogCancelButton(QStringLiteral("Cancel"), [page] { page->closeRoute(); }, page));
    // The press starts the write and closes the page straight after, without waiting for the
    // result. The report is captured by value because the source may show another error by then;
    // the container is captured by reference and so has to outlive the dialog.
    buttons->addWidget(new DialogButton(
        QStringLiteral("Copy to Clipboard"),
        [page, report, &container] {
            core::spawn(container.read(clipboardProvider)->writeText(report), "copy error report", logger);
            page->closeRoute();
        },
        page));
    showDialog(source, page);
}

} // namespace

// --- SceneErrorText

SceneErrorText::SceneErrorText(core::ProviderContainer& container, const QString& title,
                               std::optional<QString> stackTrace, std::optional<QString> message, QString ids,
                               QWidget* parent)
    : QWidget(parent), m_container(container)
{
    // Builds the labels empty and leaves all content to set(), so the first error and later ones
    // go through the same code.
    setObjectName(QStringLiteral("SceneErrorText"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(glyphPixmap(Glyph::errorOutlined, 24, theme::color(theme::Roles::failure), devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    m_titleLabel = textLabel(QString(), theme::font(theme::TextStyle::titleMedium), whiteAt(1.0), this);
    m_titleLabel->setObjectName(QStringLiteral("errorTitle"));
    column->addWidget(m_titleLabel);
    m_messageLabel = textLabel(QString(), theme::font(theme::TextStyle::bodySmall), whiteAt(0.5), this);
    m_messageLabel->setObjectName(QStringLiteral("errorMessage"));
    column->addWidget(m_messageLabel);
    m_hint = textLabel(
        QStringLiteral("Tap to see full error details"), theme::font(theme::TextStyle::bodySmall), whiteAt(0.3), this);
    m_hint->setObjectName(QStringLiteral("errorHint"));
    column->addWidget(m_hint);
    row->addLayout(column, 1);
    set(title, std::move(stackTrace), std::move(message), std::move(ids));
}

// Replaces the whole error at once. Leaving out the trace or the message clears the stored one, so
// nothing of the previous error can end up in the report of the new one.
void SceneErrorText::set(const QString& title, std::optional<QString> stackTrace, std::optional<QString> message,
                         QString ids)
{
    m_title = title;
    m_stackTrace = std::move(stackTrace);
    m_message = std::move(message);
    m_ids = std::move(ids);
    if (m_titleLabel->text() != m_title) {
        m_titleLabel->setText(m_title);
    }
    // A missing message leaves the old text in the label, which the next step hides.
    if (m_message && m_messageLabel->text() != *m_message) {
        m_messageLabel->setText(*m_message);
    }
    m_messageLabel->setVisible(m_message.has_value());
    m_hint->setVisible(m_stackTrace.has_value());
    // The same condition as in mouseReleaseEvent(): the pointing hand appears just where a click
    // opens the report. A download error, which comes without a trace, keeps the normal cursor.
    if (m_stackTrace && m_message) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

// Joins ids, title, message and trace, one below the other. Missing parts become empty strings and
// are not skipped, so the order stays fixed: an error with ids "c-7", title "Download Error",
// message "Timed out" and no trace gives those three lines followed by an empty one.
QString SceneErrorText::reportText() const
{
    const QString trace = m_stackTrace ? QString::fromStdString(core::text::toStackTraceSanitized(m_stackTrace->toStdString()))
                                       : QString();
    return QStringList{m_ids, m_title, m_message.value_or(QString()), trace}.join(QLatin1Char('\n'));
}

// Acts on release, so a press can be called off by moving the pointer out before letting go. The
// report needs both the trace and the message, and the early return is also what makes the
// dereferences below valid.
void SceneErrorText::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !m_stackTrace
        || !m_message) {
        return;
    }
    showFullErrorReport(this, m_title, *m_message,
                        QString::fromStdString(core::text::toStackTraceSanitized(m_stackTrace->toStdString())), reportText(),
                        m_container);
}

// --- SceneDetailInfo

// A chip that reacts to a left click inside it, when enabled.
class PressableChip final : public InfoChipWidget {
public:
    // The handler goes through setOnPress() so that the cursor is right from the start.
    PressableChip(QWidget* row, std::function<void()> onPress, QWidget* parent) : InfoChipWidget(row, parent)
    {
        setOnPress(std::move(onPress));
    }

    // An empty function is valid and makes the chip inert, with the normal cursor. The enabled
    // state is separate and left to the caller.
    void setOnPress(std::function<void()> onPress)
    {
        m_onPress = std::move(onPress);
        if (m_onPress) {
            setCursor(Qt::PointingHandCursor);
        } else {
            unsetCursor();
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        InfoChipWidget::mouseReleaseEvent(event);
        if (m_onPress && isEnabled() && event->button() == Qt::LeftButton
            && rect().contains(event->position().toPoint())) {
            // The call goes through a copy because the handler may lead back to setOnPress(),
            // which replaces m_onPress; a function object must not be destroyed while it runs.
            const std::function<void()> onPress = m_onPress;
            onPress();
        }
    }

private:
    std::function<void()> m_onPress;
};

// The chip gets an empty handler here because whether it can be pressed depends on the connection,
// which is first known in set().
VersionUpdatedInfo::VersionUpdatedInfo(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("versionUpdatedInfo"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(5);
    auto* chipRow = new QWidget;
    auto* chipLayout = new QHBoxLayout(chipRow);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(6);
    m_chipText = new QLabel(chipRow);
    m_chipText->setObjectName(QStringLiteral("versionChipText"));
    chipLayout->addWidget(m_chipText);
    m_chevron = signLabel(Sign::chevronDown, 12, theme::color(theme::SketchColors::chipTextColor), chipRow);
    chipLayout->addWidget(m_chevron);
    m_chip = new PressableChip(chipRow, {}, this);
    m_chip->setObjectName(QStringLiteral("versionChip"));
    column->addWidget(m_chip, 0, Qt::AlignLeft);
    m_when = textLabel(QString(), theme::font(theme::TextStyle::labelMedium), whiteAt(0.5), this);
    m_when->setObjectName(QStringLiteral("versionUpdatedText"));
    column->addWidget(m_when);
}

// Refreshes the page in place. A connected scene loses the chevron and gets a disabled chip; the
// caller also passes an empty handler then, so the chip neither reacts nor shows the pointing
// hand.
void VersionUpdatedInfo::set(const QString& chipText, bool connected, std::function<void()> onPress,
                             const QString& when)
{
    if (m_chipText->text() != chipText) {
        m_chipText->setText(chipText);
    }
    m_chevron->setVisible(!connected);
    m_chip->setOnPress(std::move(onPress));
    // A version cannot be reset while Blender is connected to the scene.
    m_chip->setEnabled(!connected);
    if (m_when->text() != when) {
        m_when->setText(when);
    }
}

namespace {

// A plugin that is not initialised has no list of connections and counts as not connected, which
// leaves the reset dialog reachable. The match is by composable id, so a connection to any version
// of the scene counts.
bool sceneConnected(const bridge::PluginState& state, std::int64_t composableId)
{
    const auto* initialised = state.initialised();
    if (initialised == nullptr) {
        return false;
    }
    for (const bridge::PluginConnection& c : initialised->connections) {
        if (c.composableId() == composableId) {
            return true;
        }
    }
    return false;
}

// Whole milliseconds, cut toward zero: 1.9 ms gives 1. The result is negative when `from` lies
// after `now`, as can happen when the two times come from different clocks.
std::int64_t elapsedMs(core::Instant from, core::Instant now)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
}

} // namespace

// The order matters: pages and the right part come first because apply() uses them, then m_apply
// because the watch callbacks call it, then the watches, and last a direct apply() so that the
// panel is filled before it is first shown.
SceneDetailInfo::SceneDetailInfo(core::ProviderContainer& container, std::int64_t composableId, std::int64_t versionId,
                                 QWidget* parent)
    : QWidget(parent), m_container(container), m_composableId(composableId), m_versionId(versionId)
{
    logger.fine("Building SceneDetailInfo");
    setObjectName(QStringLiteral("SceneDetailInfo"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 16, 0);
    m_row->setSpacing(8);

    // The left part: one page for each kind of content, each made once.
    m_leftPages = new QStackedWidget(this);
    // An empty page for the times when there is nothing to say; it keeps the stack's place in the
    // row.
    m_placeholder = new QWidget(m_leftPages);
    m_placeholder->setObjectName(QStringLiteral("infoPlaceholder"));
    m_downloadProgress = new VersionProgressText(VersionProgressText::Leading::downloadRing, m_leftPages);
    m_downloadProgress->setObjectName(QStringLiteral("downloadProgressText"));
    m_buildingProgress = new VersionProgressText(VersionProgressText::Leading::buildingRing, m_leftPages);
    m_genericProgress = new VersionProgressText(VersionProgressText::Leading::spinner, m_leftPages);
    m_error = new SceneErrorText(m_container, QString(), std::nullopt, std::nullopt, QString(), m_leftPages);
    m_updated = new VersionUpdatedInfo(m_leftPages);
    for (QWidget* page : std::initializer_list<QWidget*>{
             m_placeholder, m_downloadProgress, m_buildingProgress, m_genericProgress, m_error, m_updated}) {
        m_leftPages->addWidget(page);
    }
    // Called before any state is read, to give all pages their size policies; until then the stack
    // would be sized by its largest page.
    showLeftPage(m_placeholder);
    m_row->addWidget(m_leftPages, 1);

    // The right part: "HUB EDITING", or the version's buttons (made when the
    // composable is first known).
    m_right = new QWidget(this);
    m_rightRow = new QHBoxLayout(m_right);
    m_rightRow->setContentsMargins(0, 0, 0, 0);
    m_hub = new QWidget(m_right);
    auto* hubRow = new QHBoxLayout(m_hub);
    hubRow->setContentsMargins(0, 0, 0, 0);
    hubRow->setSpacing(4);
    hubRow->addWidget(signLabel(Sign::crossedCircle, 16, theme::color(theme::Roles::inactiveGrey), m_hub));
    auto* hubLabel = textLabel(QStringLiteral("HUB EDITING"),
                               theme::font(theme::TextStyle::sectionTitle, QFont::Normal),
                               theme::color(theme::Roles::inactiveGrey),
                               m_hub);
    hubLabel->setObjectName(QStringLiteral("hubEditing"));
    hubRow->addWidget(hubLabel);
    // Hidden until applyRight() learns that editing is not enabled, so the notice does not flash
    // up while the data is loading.
    m_hub->hide();
    m_rightRow->addWidget(m_hub);
    m_row->addWidget(m_right, 0, Qt::AlignVCenter);

    // Several holders change within one turn (a download's progress, the
    // version's state): the panel follows them once for all.
    m_apply = new OncePerTurn(this, [this] { apply(); });
    const auto applyLater = [this] { m_apply->request(); };
    m_composable = container.watch(sync::composableStateControllerProvider, composableId, applyLater);
    watchVersion();
    m_plugin = container.watch(bridge::pluginControllerProvider, applyLater);
    apply();
}

SceneDetailInfo::~SceneDetailInfo() = default;

// Points everything that depends on the version at m_versionId, by assigning new watches over the
// old ones. The caller must set the id first and call apply() afterwards, since nothing here
// refreshes the panel.
void SceneDetailInfo::watchVersion()
{
    const auto applyLater = [this] { m_apply->request(); };
    m_version = m_container.watch(sync::composableVersionStateControllerProvider, m_versionId, applyLater);
    // Listens beside the watch because the two serve different ends: m_apply merges several
    // changes and reads just the latest state, while a failure has to be handled from the very
    // state that carries it.
    m_versionFailures = m_container.listen(
        sync::composableVersionStateControllerProvider, m_versionId, [this](const sync::ComposableVersionState& state) {
            onVersionState(state);
        });
    m_download = m_container.watch(sync::composableVersionDownloadStateControllerProvider, m_versionId, applyLater);
}

// The same id returns early, which keeps the watches and what they have loaded. The composable's
// watch stays as it is, so the new version has to belong to the same composable.
void SceneDetailInfo::setVersionId(std::int64_t versionId)
{
    if (versionId == m_versionId) {
        return;
    }
    m_versionId = versionId;
    watchVersion();
    // The buttons do not exist before editing was first found enabled; makeActions() then builds
    // them with the id current at that time.
    if (m_headerButton != nullptr) {
        m_headerButton->setVersionId(versionId);
    }
    if (m_openButton != nullptr) {
        m_openButton->setVersionId(versionId);
    }
    // Runs at once and does not wait for a request, so the old version's content is not left on
    // screen for another turn.
    apply();
}

// Opens a dialog for a synced state that carries a failure; states without data or without a
// failure pass silently. The title follows from the kind of the failure, the text from its
// message.
void SceneDetailInfo::onVersionState(const sync::ComposableVersionState& state)
{
    const auto* synced = state.synced();
    if (synced == nullptr || !synced->failure) {
        return;
    }
    showErrorMessageDialog(this,
                           QString::fromStdString(backend::userTextOf(synced->failure->message)),
                           versionFailureToastTitle(synced->failure->kind));
}

// Reads the current state of each holder anew, so it may run at any time and any number of times.
// It does not matter which holder asked for the refresh.
void SceneDetailInfo::apply()
{
    const model::ComposableVersion* version = m_version ? m_version->state().data() : nullptr;
    const auto* composable = m_composable ? m_composable->state().synced() : nullptr;

    // Until the version is known, "-" serves as the key of the match count, so that m_matchCount
    // is always set once this step is done.
    const std::string uid = version != nullptr ? version->uid : std::string("-");
    // Renewed only when the uid differs from the last one: a refresh that made a new watch every
    // time would throw away the count it is waiting for.
    if (!m_matchCount || uid != m_matchUid) {
        m_matchUid = uid;
        m_matchCount = m_container.watch(sync::sceneFolderMatchCountProvider, uid, [this] { m_apply->request(); });
    }

    // Both are needed for any content. With one of them missing both parts are hidden, but the
    // pages and buttons are kept for when the data arrives.
    if (version == nullptr || composable == nullptr) {
        m_left = Left::nothing;
        m_view = {};
        showLeftPage(m_placeholder);
        m_leftPages->hide();
        m_hub->hide();
        if (m_actions != nullptr) {
            m_actions->hide();
        }
        return;
    }
    m_leftPages->show();
    applyLeft(composable->data, *version);
    applyRight(composable->data, *version);
}

// A download in progress is decided first and returns early, so the version's state is mapped only
// when nothing is downloading. m_left and m_view record what was chosen along with showing it.
void SceneDetailInfo::applyLeft(const model::Composable& composable, const model::ComposableVersion& version)
{
    m_view = {};
    const sync::ComposableVersionDownloadState& download = m_download->state();
    if (const auto* running = download.downloading()) {
        // A download takes the place of any test render on the panel, so its watch is dropped
        // here.
        followTestRender(std::nullopt);
        if (running->downloadFailure) {
            m_left = Left::downloadError;
            // No trace is passed, so this error cannot be opened as a report. The id in front of
            // the report text is built from the composable's uid, such as "c-abc" for uid "abc".
            m_error->set(QStringLiteral("Download Error"),
                         std::nullopt,
                         QString::fromStdString(running->downloadFailure->message),
                         QStringLiteral("c-") + QString::fromStdString(composable.uid));
            showLeftPage(m_error);
            return;
        }
        m_left = Left::downloading;
        // A negative progress becomes 0, so -1 shows an empty ring. There is no upper limit here.
        const double progress = std::max(0.0, running->progress);
        // Without a known total a percentage would stand still or lie: the
        // ring turns into the spinner and no share is shown.
        if (running->indeterminate) {
            m_downloadProgress->set(QStringLiteral("Downloading"), progress, std::nullopt, true);
        } else {
            m_downloadProgress->set(QStringLiteral("Downloading"), progress, percentText(progress));
        }
        showLeftPage(m_downloadProgress);
        return;
    }

    m_left = Left::progress;
    m_view = mapVersionProgress(m_version->state(), composable);
    // Has to come before the switch: the testRender case reads m_testRender, which this call sets
    // up, and every other kind drops it.
    followTestRender(m_view.kind == Kind::testRender ? m_view.testRenderId : std::nullopt);
    switch (m_view.kind) {
    case Kind::nothing:
        showLeftPage(m_placeholder);
        return;
    case Kind::building:
        m_buildingProgress->set(m_view.title, m_view.progress, m_view.secondLine);
        showLeftPage(m_buildingProgress);
        return;
    case Kind::generic:
        m_genericProgress->set(m_view.title, 0, std::nullopt);
        showLeftPage(m_genericProgress);
        return;
    case Kind::error:
        m_error->set(m_view.title, m_view.stackTrace, m_view.message, m_view.ids);
        showLeftPage(m_error);
        return;
    case Kind::testRender: {
        const auto* synced = m_testRender ? m_testRender->state().synced() : nullptr;
        // Until the render's own state has arrived the ring stands at one half, and the second
        // line tells that the status is not known yet.
        if (synced == nullptr) {
            m_buildingProgress->set(
                QStringLiteral("Testing Scene"), 0.5, QStringLiteral("Creating test render...(not synced)"));
        } else {
            m_buildingProgress->set(QStringLiteral("Testing Scene"),
                                    testRenderProgress(synced->data.status),
                                    QStringLiteral("Test ") + renderStatusMessage(synced->data.status)
                                        + QStringLiteral("..."));
        }
        showLeftPage(m_buildingProgress);
        return;
    }
    case Kind::updatedInfo: {
        const bool connected = sceneConnected(m_plugin->state(), composable.id);
        std::function<void()> onPress;
        if (!connected) {
            // Captures copies of the id, uid and time, not the composable: the reference belongs
            // to a holder's state, which may have been replaced by the time of the click.
            onPress = [this, id = composable.id, uid = composable.uid, updatedAt = composable.updatedAt] {
                ResetVersionDialog::show(this, id, uid, updatedAt);
            };
        }
        // The age is measured at this moment and written out as text, so it moves on only when
        // something causes another refresh. The time comes from the clock provider, like the other
        // services the panel reads from the container.
        const auto now = m_container.read(core::clockProvider)->now();
        m_updated->set(QStringLiteral("V%1").arg(version.contentVersion),
                       connected,
                       std::move(onPress),
                       versionUpdatedText(version, elapsedMs(version.updatedAt, now)));
        showLeftPage(m_updated);
        return;
    }
    }
}

// QStackedWidget takes its size hint from the largest page but leaves out pages whose policy is
// Ignored. Giving all but the shown page that policy makes the box fit the shown one.
void SceneDetailInfo::showLeftPage(QWidget* page)
{
    // The box is as high as the page on show, not as the highest page.
    for (int i = 0; i < m_leftPages->count(); ++i) {
        QWidget* w = m_leftPages->widget(i);
        const QSizePolicy::Policy policy = w == page ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        // Both directions are always set together, so comparing the vertical one is enough; pages
        // that already have the right policy are not touched and cause no new layout.
        if (w->sizePolicy().verticalPolicy() != policy) {
            w->setSizePolicy(policy, policy);
        }
    }
    m_leftPages->setCurrentWidget(page);
}

// Keeps at most one render watched. No id drops the watch, the same id keeps it, and a new id
// replaces it and starts a load. Calling it on every refresh is therefore cheap and does not load
// again.
void SceneDetailInfo::followTestRender(std::optional<std::int64_t> renderId)
{
    if (!renderId) {
        m_testRender.reset();
        m_testRenderId.reset();
        return;
    }
    if (m_testRender && m_testRenderId == renderId) {
        return;
    }
    m_testRenderId = renderId;
    m_testRender = m_container.watch(media::renderStateControllerProvider, *renderId, [this] { m_apply->request(); });
    // The load waits for the event loop so that it does not start in the middle of apply(). By
    // then another render may be followed: if the id went from 5 to 6 in one turn, the timer for 5
    // finds 6 and returns. Passing `this` as context cancels the timer when the panel is
    // destroyed.
    QTimer::singleShot(0, this, [this, id = *renderId] {
        if (!m_testRender || m_testRenderId != id) {
            return;
        }
        entity::Websockets behaviour;
        behaviour.alwaysRefresh = true;
        behaviour.feedDataSource = entity::FeedDataSource::network;
        behaviour.skipCacheSet = false;
        behaviour.minUpdatedAtDifference = 5s;
        m_testRender->load(behaviour);
    });
}

// Shows either the notice or the buttons, never both. The buttons are hidden and not deleted when
// editing is switched off, so they return as they were.
void SceneDetailInfo::applyRight(const model::Composable& composable, const model::ComposableVersion& version)
{
    if (!composable.editingEnabled) {
        m_hub->show();
        if (m_actions != nullptr) {
            m_actions->hide();
        }
        return;
    }
    m_hub->hide();
    // Built at the first need and only once; a scene whose editing is never enabled does not
    // create the buttons or their watches.
    if (m_actions == nullptr) {
        makeActions(composable);
    }
    const std::optional<std::int64_t>& count = m_matchCount->state();
    // An unknown count hides the warning just as 0 or 1 does; from 2 matching folders on it shows.
    m_warning->setVisible(count && *count > 1);
    // Stored for the warning's handler, which is made once and reads the uid at the time of the
    // click, so its dialog names the version shown then.
    m_warningUid = version.uid;
    m_actions->show();
}

// Must run only while m_actions is null, since it sets the pointers that the other methods test
// and update. The composable's id and uid are passed on once here, while the version id can be
// changed later through setVersionId().
void SceneDetailInfo::makeActions(const model::Composable& composable)
{
    m_actions = new QWidget(m_right);
    m_actions->setObjectName(QStringLiteral("infoActions"));
    auto* row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* chipRow = new QWidget;
    auto* chipLayout = new QHBoxLayout(chipRow);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(6);
    chipLayout->addWidget(signLabel(Sign::warning, 16, theme::color(theme::Roles::warningOrange), chipRow));
    chipLayout->addWidget(new QLabel(QStringLiteral("Multiple Scenes Found"), chipRow));
    m_warning = new PressableChip(
        chipRow,
        [this] {
            // Read at the time of the click, because the location can change after the chip was
            // made. Without an initialised location there is no path to name, so the click does
            // nothing.
            const core::SceneLocationState location = m_container.read(core::sceneLocationControllerProvider)->state();
            if (!location.isInitialized()) {
                return;
            }
            auto* page = new AlertPage(QStringLiteral("Multiple Scenes Found"));
            page->setObjectName(QStringLiteral("MultipleScenesDialog"));
            // Both values go into one arg() call, which replaces the two places in a single pass;
            // with chained calls a "%2" inside the first value would be replaced as well.
            auto* text = new QLabel(QStringLiteral("Multiple scenes found for version_uid=%1 in %2.\n\nThis can cause "
                                                   "unexpected behavior if left unaddressed.")
                                        .arg(QString::fromStdString(m_warningUid),
                                             QString::fromStdString(location.defaultSceneLocationPath())),
                                    page);
            text->setObjectName(QStringLiteral("multipleScenesText"));
            text->setWordWrap(true);
            text->setFixedWidth(450);
            page->column()->addWidget(text);
            page->addButtonRow()->addWidget(new DialogButton(
                QStringLiteral("OK"), [page] { page->closeRoute(); }, page));
            showDialog(this, page);
        },
        m_actions);
    m_warning->setObjectName(QStringLiteral("multipleScenesWarning"));
    // Starts hidden; applyRight() decides right after this method returns, once it has read the
    // match count.
    m_warning->hide();
    row->addWidget(m_warning);
    // The buttons follow their own holders, so a press is never lost to a
    // change around them.
    m_headerButton = new SceneDetailHeaderButton(m_container, m_versionId, m_actions);
    row->addWidget(m_headerButton);
    m_openButton = new OpenButton(m_container, composable.id, composable.uid, m_versionId, m_actions);
    row->addWidget(m_openButton);
    m_rightRow->addWidget(m_actions);
}

} // namespace qh::ui
