/*
 * Draws the navigation column: the workspace selector, one button per destination and, once a
 * profile is known, the account button with its logout menu. State comes in through
 * setDestinations() and setAccount(), which update existing buttons where they can instead of
 * building new ones. Clicks go out through providers: the selected destination, the scenes pop
 * count and the sign-in port. The column does not decide the selection itself; the checked button
 * follows the index last given to setDestinations().
 */
#include "ui/screens/dozizeri/tab_column.h"

#include "core/logger.h"
#include "core/text.h"
#include "ui/screens/dozizeri/workspace_selector.h"
#include "ui/screens/shared/scenes_tab_pop_count.h"
#include "ui/screens/sign_in_port.h"
#include "ui/theme.h"
#include "ui/widgets/display_picture.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/image_loader.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

QH_LOGGER("tab_column");

namespace qh::ui {

namespace {

// Used both to place the icon and to find the label's start in TabButton::paintEvent(), so the two
// move together.
constexpr int kIconSize = 22;

// The tab icons are drawn, so the column needs no image files.
void paintTabIcon(QPainter& p, TabDestination::Icon icon, const QRectF& box, const QColor& color)
{
    // Paired with the restore at the end, so the pen and brush set for an icon do not carry over
    // into the button's own painting.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.8);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A 22 px box leaves an 18 px square, which gives the round pen room inside the box. The cube
    // glyph is given the full box instead.
    const QRectF b = box.adjusted(2, 2, -2, -2);
    switch (icon) {
    case TabDestination::Icon::scenes:
        paintGlyph(p, Glyph::cube, box, color);
        break;
    case TabDestination::Icon::assets: {
        // Two stacked frames: an upload's source and its thumbnail.
        const QRectF back(b.left() + 4, b.top(), b.width() - 4, b.height() - 4);
        const QRectF front(b.left(), b.top() + 4, b.width() - 4, b.height() - 4);
        p.drawRoundedRect(back, 3, 3);
        // The front frame is filled with the background colour so that it covers the lines of the
        // back frame where they overlap.
        p.setBrush(theme::color(theme::kDark.background));
        p.drawRoundedRect(front, 3, 3);
        break;
    }
    case TabDestination::Icon::settings: {
        const QPointF c = b.center();
        const qreal r = b.width() / 2 - 1;
        // Eight teeth, 45 degrees apart. With an 18 px square r is 8, so a tooth runs from 5.5 to
        // 8 from the centre, just outside the ring of radius 5 drawn below. Each turn has its own
        // save and restore, as the rotations would otherwise add up.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(c);
            p.rotate(i * 45.0);
            p.drawLine(QPointF(0, -r + 2.5), QPointF(0, -r));
            p.restore();
        }
        p.drawEllipse(c, r - 3, r - 3);
        p.drawEllipse(c, 2.5, 2.5);
        break;
    }
    case TabDestination::Icon::dev: {
        const qreal y = b.center().y();
        p.drawPolyline(QPolygonF({QPointF(b.left() + 5, y - 5), QPointF(b.left(), y), QPointF(b.left() + 5, y + 5)}));
        p.drawPolyline(
            QPolygonF({QPointF(b.right() - 5, y - 5), QPointF(b.right(), y), QPointF(b.right() - 5, y + 5)}));
        p.drawLine(QPointF(b.center().x() + 2.5, b.top() + 2), QPointF(b.center().x() - 2.5, b.bottom() - 2));
        break;
    }
    }
    p.restore();
}

} // namespace

// An empty name counts as no name, so the capitalised username stands in for it. With neither, the
// result is an empty string.
QString userDisplayName(const model::CreatorFull& profile)
{
    if (profile.name && !profile.name->empty()) {
        return QString::fromStdString(*profile.name);
    }
    return profile.username.empty() ? QString() : QString::fromStdString(core::text::capitalize(profile.username));
}

// --- TabButton -----------------------------------------------------------------

TabButton::TabButton(TabDestination destination, QWidget* parent) : QAbstractButton(parent)
{
    // Being checkable, the button toggles itself on a click; TabColumn::pressed() puts the check
    // mark back where the selection is.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setDestination(std::move(destination));
}

void TabButton::setDestination(TabDestination destination)
{
    m_destination = std::move(destination);
    setText(m_destination.label);
    setAccessibleName(m_destination.label);
    // setText() does nothing for an unchanged label, so a destination that differs only in its
    // icon needs this call to be repainted.
    update();
}

void TabButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The checked look comes before the hover look, so pointing at the selected tab does not
    // change it.
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(theme::kDark.tertiaryContainer));
        p.drawRoundedRect(r, 8, 8);
    } else if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(theme::SketchColors::quaternaryFill));
        p.drawRoundedRect(r, 8, 8);
    }
    const QRectF icon(12, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    paintTabIcon(p, m_destination.icon, icon, theme::color(theme::kDark.primary));
    p.setPen(theme::color(theme::Roles::label));
    p.setFont(theme::font(theme::TextStyle::labelLarge));
    // The icon ends at 12 + 22 = 34, so the label starts at 46. Its width is the button's less 58,
    // which ends it 12 px before the right edge.
    const QRectF label(icon.right() + 12, 0, width() - icon.right() - 24, height());
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text());
    theme::paintFocusRing(p, this, r, 8);
}

// --- UserButton ----------------------------------------------------------------

UserButton::UserButton(core::ProviderContainer& container, const model::CreatorFull& profile, QWidget* parent)
    : QAbstractButton(parent), m_loader(container.read(imageLoaderProvider))
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The same path as for later profiles; with no picture yet, the first call makes one.
    setProfile(profile);
}

void UserButton::setProfile(const model::CreatorFull& profile)
{
    // The picture's text uses the same fallback from name to username as userDisplayName(), but
    // upper-cased as a whole instead of capitalised.
    const std::string source = profile.name && !profile.name->empty() ? *profile.name : profile.username;
    std::optional<QString> url;
    if (profile.profilePictureDownloadUrl) {
        url = QString::fromStdString(*profile.profilePictureDownloadUrl);
    }
    const QString text = QString::fromStdString(source).toUpper();
    // The picture takes no input (the button does), so only another picture
    // or initial replaces it.
    if (m_picture == nullptr || url != m_pictureUrl || text != m_pictureText) {
        delete m_picture;
        m_pictureUrl = url;
        m_pictureText = text;
        m_picture = new DisplayPicture(m_loader, url, 40, text, this);
        // Without this the picture would take the clicks that land on it, and the button beneath
        // would miss them.
        m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        // 40 px with 8 above and below fill the button's height of 56. The picture ends at x 48
        // and the name starts at 60.
        m_picture->setGeometry(8, 8, 40, 40);
        // A child made after its parent is on screen starts hidden, and there is no layout here
        // that would show it.
        m_picture->show();
    }
    const QString name = userDisplayName(profile);
    // A profile update that leaves the shown name alone causes no repaint.
    if (name != m_displayName) {
        m_displayName = name;
        setText(m_displayName);
        setAccessibleName(m_displayName);
        update();
    }
}

void UserButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(theme::SketchColors::quaternaryFill));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    p.setPen(theme::color(theme::Roles::label));
    p.setFont(theme::font(theme::TextStyle::labelLarge));
    const QRect label(60, 0, width() - 68, height());
    p.drawText(label,
               Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(m_displayName, Qt::ElideRight, label.width()));
    theme::paintFocusRing(p, this, QRectF(rect()), 8);
}

// --- TabColumn -----------------------------------------------------------------

TabColumn::TabColumn(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_workspaceSelector(new WorkspaceSelector(container, this)),
      m_tabList(new QVBoxLayout), m_bottom(new QVBoxLayout)
{
    logger.finer("Building TabColumn");
    setObjectName(QStringLiteral("TabColumn"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(m_workspaceSelector);
    m_tabList->setSpacing(4);
    column->addLayout(m_tabList);
    // The stretch pushes m_bottom to the lower edge. That layout stays empty until the first
    // profile adds the account button.
    column->addStretch(1);
    column->addLayout(m_bottom);
}

void TabColumn::setDestinations(const std::vector<TabDestination>& destinations, int selectedIndex)
{
    // Stored even when the destinations are unchanged, as pressed() restores the check marks from
    // it.
    m_selected = selectedIndex;
    if (destinations != m_destinations) {
        m_destinations = destinations;
        // Buttons are dropped from the end, so button i still stands for position i and the index
        // its click handler holds stays right. Going from four destinations to three removes the
        // last button and gives the others new contents where they differ.
        while (m_buttons.size() > destinations.size()) {
            TabButton* gone = m_buttons.back();
            m_buttons.pop_back();
            gone->hide();
            // Deletion waits for the event loop, so a button is not destroyed while it is still
            // handling its own click.
            gone->deleteLater();
        }
        for (std::size_t i = 0; i < destinations.size(); ++i) {
            if (i < m_buttons.size()) {
                if (!(m_buttons[i]->destination() == destinations[i])) {
                    m_buttons[i]->setDestination(destinations[i]);
                }
                continue;
            }
            auto* b = new TabButton(destinations[i], this);
            const int index = static_cast<int>(i);
            // The handler keeps the position, not the destination, so it stays valid when
            // setDestination() gives the button other contents.
            connect(b, &QAbstractButton::clicked, this, [this, index] { pressed(index); });
            m_tabList->addWidget(b);
            m_buttons.push_back(b);
        }
    }
    // Runs for each call, as the selection can change while the list stays the same. An index
    // outside the list leaves no button checked.
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setChecked(static_cast<int>(i) == selectedIndex);
    }
}

// With tab 0 selected, a click on tab 2 first checks button 2 by itself; the loop moves the mark
// back to 0, and it reaches 2 when setDestinations() is called with that index.
void TabColumn::pressed(int index)
{
    // The button's own toggle is not the selection: the provider is.
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setChecked(static_cast<int>(i) == m_selected);
    }
    // A click on the first tab while it is selected raises the pop count and leaves the selection
    // alone. Another selected tab clicked again simply sets its own index once more.
    if (index == 0 && m_selected == 0) {
        m_container.read(scenesTabPopCountProvider)->raise();
        return;
    }
    m_container.read(selectedDestinationProvider)->set(index);
}

void TabColumn::setAccount(const auth::MeState& state)
{
    const auto* me = state.as<auth::MeAuthenticated>();
    std::optional<model::CreatorFull> profile;
    // A state other than authenticated leaves the profile empty, which is handled below as signed
    // out.
    if (me != nullptr) {
        profile = me->backendData;
    }
    if (profile == m_profile) {
        return;
    }
    m_profile = profile;
    if (!profile) {
        // The menu is closed along with the button it is anchored to, so no "Logout" stays open
        // without a profile.
        closeMenus();
        if (m_userButton != nullptr) {
            // Hidden, not deleted: the next profile reuses the button with its menu and
            // connections. makeUserButton() therefore runs once, where a second run would add
            // another button and menu.
            m_userButton->hide();
        }
        return;
    }
    // The button and its menu stay while a profile is loaded: a profile
    // that changes while the menu is open (a refresh, a live update) keeps
    // the menu open and its "Logout" pressable.
    if (m_userButton == nullptr) {
        makeUserButton(*profile);
    } else {
        m_userButton->setProfile(*profile);
    }
    m_userButton->show();
}

void TabColumn::makeUserButton(const model::CreatorFull& profile)
{
    m_userButton = new UserButton(m_container, profile, this);
    m_bottom->addWidget(m_userButton);
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("userMenu"));
    m_menu->setFixedWidth(192);
    QAction* logout = m_menu->addAction(QStringLiteral("Logout"));
    logout->setObjectName(QStringLiteral("logout"));
    connect(logout, &QAction::triggered, this, [this] {
        // The port is looked up at the time of the click, and without one "Logout" does nothing.
        if (auto port = m_container.read(signInPortProvider)) {
            port->signOut();
        }
    });
    connect(m_userButton, &QAbstractButton::clicked, this, &TabColumn::toggleMenu);
}

void TabColumn::toggleMenu()
{
    // There is nothing to open before the first profile, or after sign-out while the button is
    // merely hidden.
    if (m_menu == nullptr || m_userButton == nullptr || !m_profile) {
        return;
    }
    if (m_menu->isVisible()) {
        m_menu->close();
        return;
    }
    // Anchored above the button, which sits at the bottom of the window.
    m_menu->adjustSize();
    // The point is the menu's top left corner in screen coordinates. A menu 40 px high gets y -44
    // relative to the button, so it ends 4 px above it.
    const QPoint anchor = m_userButton->mapToGlobal(QPoint(0, -m_menu->sizeHint().height() - 4));
    // popup() returns at once instead of waiting for a choice; the action's triggered signal
    // carries the result.
    m_menu->popup(anchor);
}

void TabColumn::closeMenus()
{
    if (m_menu != nullptr && m_menu->isVisible()) {
        m_menu->close();
    }
}

} // namespace qh::ui
