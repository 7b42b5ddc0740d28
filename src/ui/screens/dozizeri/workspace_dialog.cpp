/*
 * Lists the workspaces of the loaded profile as rows and keeps their check marks in step with the
 * selection held in the provider container. A profile change is turned into rows by
 * showWorkspaces, which matches them to the old ones by workspace id. A press on a row only writes
 * to the shared selection; the marks are then set from that selection by updateSelection, not from
 * the press itself. Each workspace row also watches its own detailed state, so its title can
 * change without the page taking part.
 */
#include "ui/screens/dozizeri/workspace_dialog.h"

#include "core/logger.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

QH_LOGGER("workspace_dialog");

namespace qh::ui {

namespace {

constexpr int kPageWidth = 250;

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme::font(theme::TextStyle::labelSmall));
    theme::setLook(label, theme::look::kHeadingLabel);
    return label;
}

} // namespace

// --- WorkspaceToggle -------------------------------------------------------------

WorkspaceToggle::WorkspaceToggle(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The title is kept as the button's text, which paintEvent reads back and elides, while the
// accessible name keeps it in full.
void WorkspaceToggle::setTitle(const QString& title)
{
    setText(title);
    setAccessibleName(title);
    update();
}

void WorkspaceToggle::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void WorkspaceToggle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(theme::SketchColors::quaternaryFill));
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), 6, 6);
    }
    p.setPen(theme::color(theme::Roles::label));
    p.setFont(theme::font(theme::TextStyle::bodyMedium));
    // The label starts at 12 and leaves 36 free at its right: in a row 250 wide it ends at 214,
    // before the check mark that begins at 220.
    const QRect label(12, 0, width() - 48, height());
    p.drawText(
        label, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(text(), Qt::ElideRight, label.width()));
    if (m_selected) {
        QPen pen(theme::color(theme::kDark.primary), 2.2);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        const qreal x = width() - 30;
        const qreal y = height() / 2.0;
        // In a row of 250 by 40 the stroke runs from (220, 20) down to (225, 25) and up to (234,
        // 14).
        p.drawPolyline(QPolygonF({QPointF(x, y), QPointF(x + 5, y + 5), QPointF(x + 14, y - 6)}));
    }
    theme::paintFocusRing(p, this, QRectF(rect()).adjusted(4, 0, -4, 0), 6);
}

// --- WorkspaceRow ----------------------------------------------------------------

WorkspaceRow::WorkspaceRow(core::ProviderContainer& container, model::WorkspaceBase workspace, QWidget* parent)
    : WorkspaceToggle(parent), m_container(container), m_workspace(std::move(workspace))
{
    const std::int64_t id = m_workspace.id;
    // This listener does not ask for the current state, so the constructor calls updateTitle
    // itself once the watch is stored.
    m_state = container.listen(
        auth::workspaceStateControllerProvider, id, [this](const auth::WorkspaceState&) { updateTitle(); });
    // Behind the current build, and only while the row still exists.
    QTimer::singleShot(0, this, [this] {
        if (m_state) {
            m_state->loadFetch();
        }
    });
    updateTitle();
}

// The watch made in the constructor stays bound to the first id, so the new record must be of the
// same workspace. Giving it another id would leave the title following the old one.
void WorkspaceRow::setWorkspace(model::WorkspaceBase workspace)
{
    m_workspace = std::move(workspace);
    updateTitle();
}

// As a synced detail wins, a newer profile record changes the title only while the detail is not
// synced.
void WorkspaceRow::updateTitle()
{
    QString title = QString::fromStdString(m_workspace.name);
    if (m_state) {
        if (const auto* synced = m_state->state().synced()) {
            title = QString::fromStdString(synced->data.name);
        }
    }
    setTitle(title);
}

// --- WorkspaceDialogPage ---------------------------------------------------------

WorkspaceDialogPage::WorkspaceDialogPage(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_ownedList(new QVBoxLayout), m_memberList(new QVBoxLayout),
      m_default(new WorkspaceToggle(this)), m_memberHeading(heading(QStringLiteral("MEMBER WORKSPACES"), this))
{
    setObjectName(QStringLiteral("WorkspaceDialogPage"));
    setFixedWidth(kPageWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    column->addWidget(heading(QStringLiteral("YOUR WORKSPACES"), this));
    m_default->setTitle(QStringLiteral("Default Workspace"));
    column->addWidget(m_default);
    m_ownedList->setSpacing(0);
    column->addLayout(m_ownedList);
    column->addWidget(m_memberHeading);
    m_memberList->setSpacing(0);
    column->addLayout(m_memberList);

    // An empty selection is what stands for the default workspace.
    connect(m_default, &QAbstractButton::clicked, this, [this] {
        m_container.read(auth::workspaceSelectorProvider)->select(std::nullopt);
    });
    // The current selection is not asked for here, because showWorkspaces ends by reading it for
    // the rows it has just made.
    m_selection = container.listen(auth::workspaceSelectorProvider,
                                   [this](const std::optional<model::WorkspaceBase>&) { updateSelection(); });
    // The current profile is asked for as well, so the layouts, the default row and the member
    // heading must be in place before this call.
    m_me = container.listen(
        auth::meProvider, [this](const auth::MeState& state) { showWorkspaces(state); }, core::Subscribe::withCurrent);
    // Once per opening, so the list is brought up to date while it shows.
    QTimer::singleShot(0, this, [this] {
        if (m_me) {
            m_me->refreshCreator();
        }
    });
}

void WorkspaceDialogPage::showWorkspaces(const auth::MeState& state)
{
    // Without a profile both lists stay empty, which removes the old rows and hides the member
    // heading; the default row remains.
    const model::CreatorFull* profile = state.profile();
    std::vector<model::WorkspaceBase> owned;
    std::vector<model::WorkspaceBase> member;
    if (profile != nullptr) {
        // With a profile id of 7, a workspace whose ownerId is 7 goes to the owned list and one
        // whose ownerId is 9 to the member list. Both keep the profile's order.
        for (const auto& w : profile->memberWorkspaces) {
            (w.ownerId == profile->id ? owned : member).push_back(w);
        }
    }
    // Rows stay when their workspace stays (their holders and loads with
    // them); a refresh only hands them the newer records.
    auto sync =
        [this](std::vector<WorkspaceRow*>& rows, QVBoxLayout* list, const std::vector<model::WorkspaceBase>& wanted) {
            // A row that is used again has its slot in the old list set to null, so what is not
            // null at the end has lost its workspace. Old rows 1, 2, 3 and wanted 3, 1, 4 give the
            // kept rows 3 and 1 and a new row 4, and row 2 is removed.
            std::vector<WorkspaceRow*> next;
            for (const auto& w : wanted) {
                // Slots already taken are null and must be skipped. A second record with the same
                // id therefore finds no row and gets a new one.
                auto it = std::find_if(
                    rows.begin(), rows.end(), [&](WorkspaceRow* r) { return r && r->workspace().id == w.id; });
                WorkspaceRow* row = nullptr;
                if (it != rows.end()) {
                    row = *it;
                    *it = nullptr;
                    row->setWorkspace(w);
                    // Taking the row out and adding it again at the end puts the layout in the
                    // wanted order; the widget itself lives on.
                    list->removeWidget(row);
                } else {
                    row = new WorkspaceRow(m_container, w, this);
                    // The row is captured rather than the record, so a press selects the record
                    // the row holds by then.
                    connect(row, &QAbstractButton::clicked, this, [this, row] {
                        m_container.read(auth::workspaceSelectorProvider)->select(row->workspace());
                    });
                }
                list->addWidget(row);
                next.push_back(row);
            }
            for (WorkspaceRow* gone : rows) {
                if (gone != nullptr) {
                    // Deletion waits for the event loop, so hiding the row first takes it out of
                    // the visible layout at once.
                    gone->hide();
                    gone->deleteLater();
                }
            }
            rows = std::move(next);
        };
    // The two lists are searched apart, so a workspace that changes from one to the other gets a
    // new row.
    sync(m_owned, m_ownedList, owned);
    sync(m_member, m_memberList, member);
    m_memberHeading->setVisible(!m_member.empty());
    // New rows start without a check mark, so the selection has to be applied again after the
    // lists are filled.
    updateSelection();
    adjustSize();
}

void WorkspaceDialogPage::updateSelection()
{
    // A selected workspace that is in neither list leaves all rows unmarked, the default one too.
    const auto selected = m_container.read(auth::workspaceSelectorProvider)->state();
    m_default->setSelected(!selected.has_value());
    for (auto* rows : {&m_owned, &m_member}) {
        for (WorkspaceRow* row : *rows) {
            // By id: a refresh replaces the records, the selection keeps the one tapped.
            row->setSelected(selected && selected->id == row->workspace().id);
        }
    }
}

// --- WorkspaceDialog -------------------------------------------------------------

WorkspaceDialog::WorkspaceDialog(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_page(new WorkspaceDialogPage(container, this))
{
    logger.fine("Building WorkspaceDialog()");
    setObjectName(QStringLiteral("WorkspaceDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    // Ties the dialog's size to the layout's size hint, so it grows and shrinks as the page gains
    // or loses rows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
}

void WorkspaceDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::kDark.surface));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace qh::ui
