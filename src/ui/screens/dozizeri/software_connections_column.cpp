/*
 * Shows the plugin bridge's state as a list of widgets and keeps that list in step with each new
 * state. The column listens to the plugin controller and matches connections to existing blocks by
 * connection id. A block listens to the composable its connection names and, once that is synced,
 * fills in its labels and hands the record to its version chip. The chip watches up to three
 * version states, building, latest and fallback, and shows the number of the one chosenVersion()
 * picks. Loads are queued with zero timers, so they start after the current call has returned and
 * must check that their target still applies.
 */
#include "ui/screens/dozizeri/software_connections_column.h"

#include "core/clock.h"
#include "core/logger.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/info_chip.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

QH_LOGGER("software_connections_column");

namespace qh::ui {

namespace {

// The loads of scenes and of versions share these settings and differ only in peekUpdatedAt: a
// block passes the clock's time, a chip passes none.
entity::LoadBehaviour websocketsLoad(std::optional<core::Instant> peekUpdatedAt)
{
    entity::Websockets w;
    w.alwaysRefresh = false;
    w.feedDataSource = entity::FeedDataSource::network;
    w.peekUpdatedAt = peekUpdatedAt;
    w.skipCacheSet = false;
    w.minUpdatedAtDifference = std::chrono::seconds(5);
    return w;
}

QLabel* rowLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // The fixed width lines up the values: column 0 is 150 wide in each captioned row and the grid
    // has no horizontal spacing, so the values start at the same x.
    l->setFixedWidth(150);
    l->setFont(theme::font(theme::TextStyle::labelMedium));
    theme::setLook(l, theme::look::kSecondaryLabel);
    return l;
}

QLabel* valueLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(theme::font(theme::TextStyle::bodyMedium));
    theme::setLook(l, theme::look::kTitleLabel);
    return l;
}

// A coloured dot before a text.
class DotLabel : public QWidget {
public:
    DotLabel(QColor dot, const QString& text, QWidget* parent) : QWidget(parent), m_dot(dot), m_text(text)
    {
        // A plain painted widget has no size hint, so without these two limits a layout could
        // squeeze it to nothing.
        setFixedHeight(20);
        setMinimumWidth(120);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_dot);
        // Centre x 5 and radius 4 put the dot between x 1 and 9; the text starts at 16, which
        // leaves a gap of 7.
        p.drawEllipse(QPointF(5, height() / 2.0), 4, 4);
        p.setPen(theme::color(theme::Roles::label));
        p.setFont(theme::font(theme::TextStyle::bodyMedium));
        p.drawText(QRect(16, 0, width() - 16, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
    }

private:
    QColor m_dot;
    QString m_text;
};

// The Blender mark: a grey ring with its dot, 16 px.
class BlenderLogo : public QWidget {
public:
    explicit BlenderLogo(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor grey = theme::color(theme::Roles::secondaryLabel);
        p.setPen(QPen(grey, 2));
        p.setBrush(Qt::NoBrush);
        // The ring and the dot below share the centre (8, 9): 3 + 10 / 2 and 4 + 10 / 2 here, 6.5
        // + 1.5 and 7.5 + 1.5 there. Move them together.
        p.drawEllipse(QRectF(3, 4, 10, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(grey);
        p.drawEllipse(QRectF(6.5, 7.5, 3, 3));
        p.drawRect(QRectF(1, 3, 6, 2));
    }
};

} // namespace

// With updating 9, reprocessing 8, current 7 and previous 6 the result is latest 9 and fallback 6.
// With only current 7 both come out as 7, and setComposable() then drops the fallback.
VersionChipIds versionChipIds(const model::Composable& c)
{
    VersionChipIds ids;
    ids.latest = c.updatingComposableVersionId       ? c.updatingComposableVersionId
                 : c.reprocessingComposableVersionId ? c.reprocessingComposableVersionId
                                                     : c.currentComposableVersionId;
    ids.fallback = c.previousComposableVersionId ? c.previousComposableVersionId : c.currentComposableVersionId;
    return ids;
}

const model::ComposableVersion* chosenVersion(const sync::ComposableVersionState* building,
                                              const sync::ComposableVersionState* latest,
                                              const sync::ComposableVersionState* fallback)
{
    // A not-synced state holds no record, so data() is null exactly then.
    if (building != nullptr) {
        // A building version wins even before its record is there: the result is then null and the
        // chip stays empty, rather than showing the latest version's number in the meantime.
        return building->data();
    }
    // Latest and fallback are judged by their record, not just by being watched, so a latest that
    // is still loading lets the fallback's number show until it arrives.
    if (latest != nullptr && latest->data() != nullptr) {
        return latest->data();
    }
    if (fallback != nullptr && fallback->data() != nullptr) {
        return fallback->data();
    }
    return nullptr;
}

// --- VersionChip ---------------------------------------------------------------------

VersionChip::VersionChip(core::ProviderContainer& container, std::int64_t composableId, QWidget* parent)
    : QWidget(parent), m_container(container), m_composableId(composableId)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The marker names the version being built locally for this composable, or none. Asking for
    // the current value covers a build that began before the chip was made.
    m_marker = container.listen(
        sync::localBuildingComposableVersionProvider,
        composableId,
        [this](const std::optional<std::int64_t>& id) {
            std::optional<std::int64_t> held = m_buildingId;
            // Passing false starts no load for the building version; the chip only shows what its
            // holder comes to have.
            watchVersion(m_building, held, id, false);
            m_buildingId = held;
            refresh();
        },
        core::Subscribe::withCurrent);
}

// Points one slot at the holder of the given id and notes the id in held. It does not refresh the
// chip itself, so callers do that once their slots are set.
void VersionChip::watchVersion(core::Watch<sync::ComposableVersionStateController>& slot,
                               std::optional<std::int64_t>& held, std::optional<std::int64_t> id, bool load)
{
    // The same id with a live slot, or no id where none was held, needs no work. This keeps a
    // repeated setComposable() with unchanged ids from subscribing and loading again.
    if (held == id && (slot || !id)) {
        return;
    }
    held = id;
    // The old subscription is dropped first. Without an id the slot stays empty, which refresh()
    // passes on to chosenVersion() as a null state.
    slot.reset();
    if (!id) {
        return;
    }
    // This listens for changes only; the state the holder already has is picked up by the caller's
    // refresh().
    slot = m_container.listen(sync::composableVersionStateControllerProvider,
                              *id,
                              [this](const sync::ComposableVersionState&) { refresh(); });
    if (load) {
        // The slot is a member and the timer has the chip as its context, so the pointer to it is
        // valid whenever the timer runs. The slot may have moved on by then: if the id goes from 7
        // to 8 first, the timer for 7 finds another holder and does nothing, and only 8 is loaded.
        // The old holder is compared, not dereferenced, in that case.
        auto* target = &slot;
        auto* holder = slot.get();
        QTimer::singleShot(0, this, [target, holder] {
            if (target->get() == holder && holder != nullptr) {
                holder->load(websocketsLoad(std::nullopt), true);
            }
        });
    }
}

void VersionChip::setComposable(const model::Composable& composable)
{
    const VersionChipIds ids = versionChipIds(composable);
    watchVersion(m_latest, m_latestId, ids.latest, true);
    // When both ids are the same, the fallback slot is left empty, as a second watch on that
    // version would add a second load and nothing to show.
    const auto fallback = ids.fallback != ids.latest ? ids.fallback : std::nullopt;
    watchVersion(m_fallback, m_fallbackId, fallback, true);
    refresh();
}

void VersionChip::refresh()
{
    const model::ComposableVersion* version = chosenVersion(m_building ? &m_building->state() : nullptr,
                                                            m_latest ? &m_latest->state() : nullptr,
                                                            m_fallback ? &m_fallback->state() : nullptr);
    const QString text = version != nullptr ? QStringLiteral("V") + QString::number(version->contentVersion)
                                            : QString();
    // State changes that leave the number alone, such as a reload of the same version, end here
    // and do not touch the chip.
    if (text == m_text) {
        return;
    }
    m_text = text;
    if (text.isEmpty()) {
        // The chip is hidden but kept. As m_text is now empty, the same number coming back later
        // counts as a change and shows the chip again.
        if (m_chip != nullptr) {
            m_chip->hide();
        }
        return;
    }
    if (m_chip == nullptr) {
        m_chip = new InfoChip(text, this);
        layout()->addWidget(m_chip);
    } else {
        m_chip->setText(text);
    }
    m_chip->show();
}

// --- ConnectionBlock -------------------------------------------------------------------

ConnectionBlock::ConnectionBlock(core::ProviderContainer& container, bridge::PluginConnection::Connected connection,
                                 QWidget* parent)
    : QWidget(parent), m_container(container), m_connection(std::move(connection)), m_body(new QWidget(this)),
      m_name(new QLabel(m_body)), m_port(valueLabel(QString(), m_body)),
      m_chip(new VersionChip(container, m_connection.composableId, m_body))
{
    // m_connection is declared before m_chip in the class, so the chip's composable id is read
    // from the member already filled, not from the moved-from parameter.
    setObjectName(QStringLiteral("ConnectionBlock"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_body);
    auto* grid = new QGridLayout(m_body);
    grid->setContentsMargins(16, 14, 16, 14);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(8);
    m_name->setFont(theme::font(theme::TextStyle::titleMedium));
    theme::setLook(m_name, theme::look::kTitleLabel);
    grid->addWidget(m_name, 0, 0, 1, 2);
    grid->addWidget(m_chip, 0, 2, Qt::AlignRight | Qt::AlignTop);
    grid->addWidget(rowLabel(QStringLiteral("STATUS: "), m_body), 1, 0);
    // The status is a fixed text because a block is made only for a connection that has reached
    // the connected state.
    grid->addWidget(
        new DotLabel(theme::color(theme::Roles::successGreen), QStringLiteral("Connected"), m_body), 1, 1, 1, 2);
    grid->addWidget(rowLabel(QStringLiteral("PLATFORM:"), m_body), 2, 0);
    auto* platform = new QWidget(m_body);
    auto* platformRow = new QHBoxLayout(platform);
    platformRow->setContentsMargins(0, 0, 0, 0);
    platformRow->setSpacing(6);
    platformRow->addWidget(new BlenderLogo(platform));
    platformRow->addWidget(valueLabel(QStringLiteral("Blender"), platform));
    platformRow->addStretch(1);
    grid->addWidget(platform, 2, 1, 1, 2);
    grid->addWidget(rowLabel(QStringLiteral("PLUGIN PORT:"), m_body), 3, 0);
    grid->addWidget(m_port, 3, 1, 1, 2);
    // The middle column takes the spare width, which keeps the captions at the left and the chip
    // at the right edge.
    grid->setColumnStretch(1, 1);
    // Hidden before listening starts, because a scene that is already synced makes the body
    // visible again through watchComposable().
    m_body->hide();
    watchComposable();
}

void ConnectionBlock::setConnection(bridge::PluginConnection::Connected connection)
{
    // Compared before the assignment below overwrites the old id.
    const bool composableChanged = connection.composableId != m_connection.composableId;
    m_connection = std::move(connection);
    if (composableChanged) {
        watchComposable();
    } else if (m_composable) {
        // The scene's watch does not fire for a change in the connection itself, so a new port
        // reaches its label only by showing the present state again.
        showComposable(m_composable->state());
    }
}

QString ConnectionBlock::sceneName() const
{
    // The label keeps its last text while the body is hidden, so the body decides. isHidden()
    // tells whether the body itself was hidden, whatever its parents' visibility.
    return m_body->isHidden() ? QString() : m_name->text();
}

void ConnectionBlock::watchComposable()
{
    const std::int64_t id = m_connection.composableId;
    // Assigning replaces the previous watch, so the block follows one composable at a time. The
    // current state comes through the same callback as later ones.
    m_composable = m_container.listen(
        sync::composableStateControllerProvider,
        id,
        [this](const sync::ComposableState& s) { showComposable(s); },
        core::Subscribe::withCurrent);
    auto clock = m_container.read(core::clockProvider);
    // Behind the current build; the block may have gone by then.
    QTimer::singleShot(0, QCoreApplication::instance(), [self = this, alive = aliveGuard(this), id, clock] {
        // The timer's context is the application, not the block, so it also fires after the block
        // is destroyed. Nothing may be read through self before this check.
        if (!alive) {
            logger.warning("scene card not mounted");
            return;
        }
        // If the block was given another composable in the meantime, this load is out of date; the
        // later watchComposable() call queued its own.
        if (self->m_composable && self->m_connection.composableId == id) {
            self->m_composable->load(websocketsLoad(clock->now()));
        }
    });
}

void ConnectionBlock::showComposable(const sync::ComposableState& state)
{
    const auto* synced = state.synced();
    // Without a synced record there is no name or version to show, so the whole body goes, and
    // paintEvent() leaves out the card behind it too.
    if (synced == nullptr) {
        m_body->hide();
        return;
    }
    m_name->setText(QString::fromStdString(synced->data.name));
    m_port->setText(QString::number(m_connection.pluginPort));
    m_chip->setComposable(synced->data);
    m_body->show();
}

void ConnectionBlock::paintEvent(QPaintEvent*)
{
    if (m_body->isHidden()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::SketchColors::cardBackground2));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// --- SoftwareConnectionsColumn ------------------------------------------------------------

SoftwareConnectionsColumn::SoftwareConnectionsColumn(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_error(new QLabel(this)), m_list(new QVBoxLayout)
{
    logger.fine("Building SoftwareConnectionsColumn()");
    setObjectName(QStringLiteral("SoftwareConnectionsColumn"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("PLUGIN CONNECTIONS"), this);
    title->setFont(theme::font(theme::TextStyle::labelLarge));
    theme::setLook(title, theme::look::kTitleLabel);
    header->addWidget(title);
    header->addStretch(1);
    auto* close = new QPushButton(this);
    close->setObjectName(QStringLiteral("closeDrawer"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setFixedSize(32, 32);
    close->setIcon(QIcon(glyphPixmap(Glyph::close, 18, theme::color(theme::Roles::label), devicePixelRatioF())));
    // The column only reports the click; closing is up to whoever listens to the signal.
    connect(close, &QPushButton::clicked, this, &SoftwareConnectionsColumn::closeRequested);
    header->addWidget(close);
    column->addLayout(header);

    m_error->setObjectName(QStringLiteral("pluginError"));
    m_error->setWordWrap(true);
    theme::setLook(m_error, theme::look::kErrorLabel);
    m_error->hide();
    column->addWidget(m_error);
    m_list->setSpacing(12);
    // The entries' layout sits above the stretch, so entries added later stack from the top and
    // the free space stays below them.
    column->addLayout(m_list);
    column->addStretch(1);

    // Listening comes last because showState() uses the error label and the list layout, which
    // have to be in place for the current state.
    m_plugin = container.listen(
        bridge::pluginControllerProvider,
        [this](const bridge::PluginState& s) { showState(s); },
        core::Subscribe::withCurrent);
}

std::vector<ConnectionBlock*> SoftwareConnectionsColumn::blocks() const
{
    std::vector<ConnectionBlock*> out;
    for (QWidget* w : m_entries) {
        if (auto* b = qobject_cast<ConnectionBlock*>(w)) {
            out.push_back(b);
        }
    }
    return out;
}

void SoftwareConnectionsColumn::showState(const bridge::PluginState& state)
{
    // Before the bridge is initialised this is null. That counts as no error and no connections,
    // so entries left from an earlier state are removed.
    const auto* initialised = state.initialised();
    if (initialised != nullptr && initialised->error) {
        m_error->setText(QStringLiteral("Error: ") + QString::fromStdString(initialised->error->message));
        m_error->show();
    } else {
        m_error->hide();
    }
    // Blocks follow their connection id, so a connection that stays keeps its
    // holders and the loads they started.
    std::vector<QWidget*> old = m_entries;
    std::vector<QWidget*> next;
    const bridge::PluginConnections none;
    for (const auto& connection : initialised != nullptr ? initialised->connections : none) {
        QWidget* entry = nullptr;
        if (const auto* connected = connection.connected()) {
            for (QWidget*& w : old) {
                auto* b = qobject_cast<ConnectionBlock*>(w);
                if (b != nullptr && b->connection().connectionId == connected->connectionId) {
                    b->setConnection(*connected);
                    entry = b;
                    // Clearing the slot marks the block as taken: the clean-up loop below skips
                    // it, and a second connection with the same id cannot claim it again.
                    w = nullptr;
                    break;
                }
            }
            if (entry == nullptr) {
                entry = new ConnectionBlock(m_container, *connected, this);
            }
        } else {
            // Connecting lines hold no state worth keeping, so they are made anew for each state
            // and the earlier ones go in the clean-up below.
            auto* line = new QLabel(QStringLiteral(" | CONNECTING..."), this);
            line->setObjectName(QStringLiteral("connecting"));
            theme::setLook(line, theme::look::kNoticeLabel);
            entry = line;
        }
        // Removing and adding again moves the entry to the end, so the layout takes on the order
        // of the connections. With A, B on screen and B, A in the new state, moving B gives A, B
        // and moving A then gives B, A.
        m_list->removeWidget(entry);
        m_list->addWidget(entry);
        entry->show();
        next.push_back(entry);
    }
    // What is left in old has no connection any more. It leaves the layout and the screen at once,
    // while its destruction waits for the event loop.
    for (QWidget* w : old) {
        if (w != nullptr) {
            m_list->removeWidget(w);
            w->hide();
            w->deleteLater();
        }
    }
    m_entries = std::move(next);
}

} // namespace qh::ui
