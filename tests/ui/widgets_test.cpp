/*
 * Puts single widgets into a known state and checks them through their getters and through pixels.
 * render() draws a widget on a transparent image, ringSamples() picks points from such an image
 * and near() compares colours with a tolerance. Animations run in real time in the Qt event loop,
 * so tests wait for the end value before they measure, or fix the phase by hand. Widgets meant for
 * a joint screenshot go on a panel that belongs to the fixture's window and is freed with it.
 */
#include "ui/menu_ink.h"
#include "ui/screenshot.h"
#include "ui/ui_fixture.h"

#include "ui/widgets/accent_button.h"
#include "ui/widgets/animated_progress_indicator.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/display_picture.h"
#include "ui/widgets/glowing_progress_spinner.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/info_chip.h"
#include "ui/widgets/on_hover_show.h"
#include "ui/widgets/quorvel_menu.h"
#include "ui/widgets/quorvel_ring.h"
#include "ui/widgets/quorvel_tab_bar.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <string>

namespace {

using namespace qh;
using qh::test::UiTest;

// Both unnamed namespace blocks below use this fixture. They are one namespace within the file,
// and gtest demands a single fixture class for each suite name.
class Widgets : public UiTest {};

QImage render(QWidget& w)
{
    // A widget that was never shown may not have its style, font and palette yet.
    w.ensurePolished();
    QImage img(w.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Starting from transparent also makes alpha tell what
    // the widget itself drew.
    img.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground leaves the bare areas transparent; the default
    // flags would fill them.
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// Compares each channel apart, the limit included: with 12, a difference of 12 passes and 13
// fails. Alpha is ignored, so a caller to whom opacity matters must check it separately.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Points on the ring's middle line at the given clock angles (0 = top).
std::vector<QColor> ringSamples(const QImage& img, qreal strokeWidth, std::initializer_list<qreal> degrees)
{
    // Assumes that the stroke touches the image's edge, so its middle lies half a stroke inside:
    // (96 - 8) / 2 = 44 for a 96 pixel ring with stroke 8.
    const qreal r = (std::min(img.width(), img.height()) - strokeWidth) / 2.0;
    std::vector<QColor> out;
    for (qreal d : degrees) {
        const qreal a = qDegreesToRadians(d);
        // y grows downwards, so the cosine is subtracted and angles run clockwise. For 96 pixels
        // and r = 44, 0° gives (48, 4) and 90° gives (92, 48).
        const QPointF p(img.width() / 2.0 + r * std::sin(a), img.height() / 2.0 - r * std::cos(a));
        out.push_back(img.pixelColor(p.toPoint()));
    }
    return out;
}

TEST_F(Widgets, RingsShowTheirProgressClockwiseFromTheTop)
{
    const QColor background(80, 80, 80);
    const QColor primary = ui::theme::color(ui::theme::kDark.primary);
    struct Case {
        const char* name;
        qreal progress;
        // Expected at 45°, 135°, 225°, 315°: primary or background.
        std::vector<bool> primaryAt;
    };
    // 0.35 of a turn is 126°, past the sample at 45° but short of the one at 135°. The samples sit
    // in the middle of each quarter, away from the ends at 0° and 360°.
    const Case cases[] = {
        {"0", 0.0, {false, false, false, false}},
        {"0.35", 0.35, {true, false, false, false}},
        {"1", 1.0, {true, true, true, true}},
    };
    auto* row = new QWidget(&window);
    auto* layout = new QHBoxLayout(row);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::QuorvelRing ring(std::nullopt, 0, Qt::white, c.progress, background, 8);
        ring.resize(96, 96);
        const auto samples = ringSamples(render(ring), 8, {45, 135, 225, 315});
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(near(samples[i], c.primaryAt[i] ? primary : background)) << samples[i].name().toStdString();
        }
        auto* shown = new ui::QuorvelRing(ui::Glyph::hammer, 24, Qt::white, c.progress, background, 6, row);
        shown->setFixedSize(72, 72);
        layout->addWidget(shown);
    }
    auto* building = new ui::BuildingSpinner(0.6, false, row);
    building->setFixedSize(80, 80);
    layout->addWidget(building);
    auto* buildingLight = new ui::BuildingSpinner(0.3, true, row);
    buildingLight->setFixedSize(80, 80);
    buildingLight->setStyleSheet(QStringLiteral("background: #D0D0D0;"));
    // A QWidget subclass does not paint a style sheet background on its own without this
    // attribute.
    buildingLight->setAttribute(Qt::WA_StyledBackground);
    layout->addWidget(buildingLight);
    row->setFixedSize(560, 110);
    row->show();
    test::saveScreenshot(*row, QStringLiteral("widget_rings_0_035_1_and_building"));
    EXPECT_EQ(building->ring()->size(), QSize(24, 24));
    // The inner ring keeps 8 pixels from the right and bottom edges. bottomRight() is inclusive,
    // which takes off one more: 80 - 8 - 1 = 71.
    EXPECT_EQ(building->ring()->geometry().bottomRight(), QPoint(80 - 8 - 1, 80 - 8 - 1));
}

TEST_F(Widgets, GlowingSpinnersShareOneTimerAndIdleWhileHidden)
{
    auto* host = new QWidget(&window);
    auto* layout = new QHBoxLayout(host);
    std::vector<ui::GlowingProgressSpinner*> spinners;
    // The count is not tied to this host, so the test measures changes from where it started.
    const int before = ui::turningSpinnerCount();
    for (int i = 0; i < 3; ++i) {
        auto* count = new QLabel(QString::number(i + 1));
        count->setFont(ui::theme::font(ui::theme::TextStyle::labelSmall));
        auto* s = new ui::GlowingProgressSpinner(count, host);
        layout->addWidget(s);
        spinners.push_back(s);
    }
    host->setFixedSize(200, 60);
    host->show();
    EXPECT_EQ(ui::turningSpinnerCount(), before + 3);
    spinners[0]->hide();
    EXPECT_FALSE(spinners[0]->isTurning());
    EXPECT_EQ(ui::turningSpinnerCount(), before + 2);
    host->hide();
    EXPECT_EQ(ui::turningSpinnerCount(), before);
    host->show();
    // Showing the parent does not bring back a child that was hidden explicitly.
    spinners[0]->show();
    for (size_t i = 0; i < spinners.size(); ++i) {
        spinners[i]->setFixedPhase(0.25 * double(i));
    }
    // The bright arc sits where its phase puts it: at the top for phase 0.
    const QImage img = render(*spinners[0]);
    // The image starts transparent, so alpha measures the arc: strong near the top, weak at the
    // opposite side.
    EXPECT_GT(qAlpha(img.pixel(14, 2)), 150);
    EXPECT_LT(qAlpha(img.pixel(12, 22)), 100);
    host->setStyleSheet(QStringLiteral("background: #121316;"));
    host->setAttribute(Qt::WA_StyledBackground);
    test::saveScreenshot(*host, QStringLiteral("widget_glowing_spinners"));
}

TEST_F(Widgets, TabBarCallsBackAndMovesOnlyOnANewSelectedKey)
{
    enum class Tab { takes, renders, files };
    std::vector<Tab> pressed;
    ui::QuorvelTabBar<Tab> bar({{Tab::takes, new QLabel(QStringLiteral("Takes"))},
                                {Tab::renders, new QLabel(QStringLiteral("Renders"))},
                                {Tab::files, new QLabel(QStringLiteral("Scene Files"))}},
                               Tab::takes, [&](const Tab& t) { pressed.push_back(t); }, &window);
    bar.setGeometry(20, 20, 500, bar.height());
    bar.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.tab(0)->underlineOpacity() == 1.0; }, 2000));
    EXPECT_EQ(bar.tab(1)->underlineOpacity(), 0.0);
    EXPECT_EQ(bar.tab(0)->accessibleName(), QStringLiteral("Takes"));

    // The tab that is already selected reports its press too, so two clicks give two entries.
    QTest::mouseClick(bar.tab(0), Qt::LeftButton);
    QTest::mouseClick(bar.tab(2), Qt::LeftButton);
    EXPECT_EQ(pressed, (std::vector<Tab>{Tab::takes, Tab::files}));
    // A label still shows after its tab was pressed and released.
    const QImage pressedTab = render(*bar.tab(0));
    int lit = 0;
    for (int y = 0; y < pressedTab.height(); ++y) {
        for (int x = 0; x < pressedTab.width(); ++x) {
            lit += qAlpha(pressedTab.pixel(x, y)) > 200 && qGray(pressedTab.pixel(x, y)) > 120;
        }
    }
    EXPECT_GT(lit, 20);
    // Gives an unwanted move time to show. Right after the click the opacities would be unchanged
    // even if an animation had just begun.
    QTest::qWait(300);
    EXPECT_EQ(bar.tab(0)->underlineOpacity(), 1.0); // the caller has not moved it
    EXPECT_EQ(bar.tab(2)->underlineOpacity(), 0.0);

    bar.setSelected(Tab::files);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.tab(2)->underlineOpacity() == 1.0 && bar.tab(0)->underlineOpacity() == 0.0; }, 2000));
    const QLabel* label = bar.tab(2)->findChild<QLabel*>();
    EXPECT_EQ(bar.tab(2)->underlineWidth(), label->width());
    test::saveScreenshot(bar, QStringLiteral("widget_tab_bar"));

    // A hidden tab keeps its place and is never selected; shown again, the
    // caller's key selects it once more.
    ui::QuorvelTab* files = bar.tab(2);
    bar.setTabShown(2, false);
    EXPECT_FALSE(bar.isTabShown(2));
    EXPECT_EQ(bar.tab(2), files);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->underlineOpacity() == 0.0; }, 2000));
    bar.setTabShown(2, true);
    // No setSelected() comes in between, so the bar must have kept the key through the time the
    // tab was hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->underlineOpacity() == 1.0; }, 2000));
    EXPECT_EQ(files->accessibleName(), QStringLiteral("Scene Files"));
}

TEST_F(Widgets, DisplayPictureWithoutAPictureShowsTheInitial)
{
    struct Case {
        const char* name;
        QString text;
        QString initial;
    };
    // The initial keeps the case of the name; an empty name falls back to a capital A.
    const Case cases[] = {{"name", QStringLiteral("mara"), QStringLiteral("m")}, {"empty", QString(), QStringLiteral("A")}};
    auto* row = new QWidget(&window);
    auto* layout = new QHBoxLayout(row);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* dp = new ui::DisplayPicture(nullptr, std::nullopt, 40.0, c.text, row);
        ASSERT_NE(dp->initialCircle(), nullptr);
        EXPECT_EQ(dp->initialCircle()->initial(), c.initial);
        EXPECT_EQ(dp->size(), QSize(40, 40));
        layout->addWidget(dp);
    }
    // A whole size keeps its ".0", which QString::number(40.0) would drop.
    EXPECT_EQ(ui::displayPictureSuffix(40.0), QStringLiteral("creator_dp_40.0"));
    EXPECT_EQ(ui::displayPictureSuffix(32.5), QStringLiteral("creator_dp_32.5"));
    layout->addWidget(new ui::InfoChip(QStringLiteral("Blender"), row));
    layout->addWidget(new ui::InfoChip(QStringLiteral("v4.4.3"), row));
    row->setStyleSheet(QStringLiteral("background: #121316;"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setFixedSize(320, 64);
    row->show();
    test::saveScreenshot(*row, QStringLiteral("widget_display_pictures_and_chips"));
}

TEST_F(Widgets, OnHoverShowKeepsItsContentAndAppliesThePointer)
{
    int builds = 0;
    std::vector<bool> applied;
    // The first callback builds the content, the second applies the pointer state to it. The
    // static_cast in the second holds because the first returns a QLabel.
    ui::OnHoverShow view(
        [&](QWidget* parent) {
            ++builds;
            return new QLabel(parent);
        },
        [&](QWidget* content, bool hovered) {
            applied.push_back(hovered);
            static_cast<QLabel*>(content)->setText(hovered ? QStringLiteral("hovered") : QStringLiteral("idle"));
        },
        &window);
    QWidget* content = view.content();
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&view, &enter);
    EXPECT_EQ(static_cast<QLabel*>(view.content())->text(), QStringLiteral("hovered"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&view, &leave);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(view.content(), content);
    // The leading false comes before any pointer event: the content is put into its idle state
    // first. Enter adds true and leave adds false.
    EXPECT_EQ(applied, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(static_cast<QLabel*>(view.content())->text(), QStringLiteral("idle"));
}

TEST_F(Widgets, ProgressBarAnimatesTowardsItsValue)
{
    ui::AnimatedProgressIndicator bar(0.2, QColor(60, 60, 60), ui::theme::color(ui::theme::kDark.primary), 5, 5, &window);
    bar.setGeometry(20, 20, 300, 5);
    bar.show();
    bar.setValue(0.7);
    EXPECT_EQ(bar.value(), 0.7);
    // value() is the target and jumps at once, while shownValue() follows by animation. No wait
    // has run the event loop yet, so it is still behind.
    EXPECT_LT(bar.shownValue(), 0.7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.shownValue() == 0.7; }, 1000));
    const QImage img = render(bar);
    // 0.7 of 300 pixels ends at x = 210, so 200 lies in the filled part and 230 in the track. Row
    // 2 is the middle of the five.
    EXPECT_TRUE(near(img.pixelColor(200, 2), ui::theme::color(ui::theme::kDark.primary)));
    EXPECT_TRUE(near(img.pixelColor(230, 2), QColor(60, 60, 60)));
    bar.setValue(1.5);
    EXPECT_EQ(bar.value(), 1.0);
}

TEST_F(Widgets, AccentButtonKeepsItsWidthWhileLoadingAndNeedsAnAction)
{
    ui::AccentButton plain(QStringLiteral("Create Asset"), [] {}, false, ui::ButtonType::primary, &window);
    ui::AccentButton loading(QStringLiteral("Create Asset"), [] {}, true, ui::ButtonType::primary, &window);
    // An empty action disables the button even while loading; loading alone leaves it enabled.
    ui::AccentButton disabledLoading(QStringLiteral("Create Asset"), {}, true, ui::ButtonType::primary, &window);
    for (auto* b : {&plain, &loading, &disabledLoading}) {
        // No layout sizes these, so without this the widths would say nothing about the labels.
        b->adjustSize();
    }
    EXPECT_EQ(loading.width(), plain.width());
    EXPECT_EQ(plain.height(), 30);
    EXPECT_TRUE(loading.isEnabled());
    EXPECT_FALSE(disabledLoading.isEnabled());
    // No label pixels while loading: the fill is all there is.
    const QImage shown = render(loading);
    const QColor fill = shown.pixelColor(shown.width() / 2, 3);
    int labelPixels = 0;
    // Scans where the label would be: rows 8 to 21 of the 30, and 20 pixels in from both ends to
    // stay clear of the edges. The fill was read at row 3, above that band.
    for (int x = 20; x < shown.width() - 20; ++x) {
        for (int y = 8; y < 22; ++y) {
            labelPixels += !near(shown.pixelColor(x, y), fill, 4);
        }
    }
    EXPECT_EQ(labelPixels, 0);
}

TEST_F(Widgets, ComponentLooks)
{
    // Buttons enabled, disabled and loading; the text field; a check box.
    auto* panel = new QWidget(&window);
    panel->setObjectName(QStringLiteral("panel"));
    // The #panel selector keeps the background off the children, which a bare rule would reach as
    // well.
    panel->setStyleSheet(QStringLiteral("QWidget#panel { background: #1A1B1E; }"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(12);
    // The buttons get no parent here; the layout hands them to panel. In each pair of this row the
    // second has no action and is the disabled one.
    grid->addWidget(new ui::DialogButton(QStringLiteral("Rename"), [] {}), 0, 0);
    grid->addWidget(new ui::DialogButton(QStringLiteral("Rename"), {}), 0, 1);
    grid->addWidget(new ui::DialogCancelButton(QStringLiteral("Cancel"), [] {}), 0, 2);
    grid->addWidget(new ui::DialogCancelButton(QStringLiteral("Cancel"), {}), 0, 3);
    grid->addWidget(new ui::AccentButton(QStringLiteral("Create Asset"), [] {}, false, ui::ButtonType::primary), 1, 0);
    grid->addWidget(new ui::AccentButton(QStringLiteral("Cancel"), [] {}, false, ui::ButtonType::secondary), 1, 1);
    grid->addWidget(new ui::AccentButton(QStringLiteral("Create Asset"), [] {}, true, ui::ButtonType::primary), 1, 2);
    grid->addWidget(new ui::AccentButton(QStringLiteral("Create Asset"), {}, false, ui::ButtonType::primary), 1, 3);
    auto* text = new QPushButton(QStringLiteral("OPEN FULL ERROR"));
    text->setAccessibleName(text->text());
    ui::theme::setLook(text, ui::theme::look::kTextButton);
    grid->addWidget(text, 2, 0);
    auto* field = new QLineEdit;
    field->setAccessibleName(QStringLiteral("Name"));
    field->setPlaceholderText(QStringLiteral("Demo Blender Scene"));
    ui::theme::setLook(field, ui::theme::look::kFilledField);
    grid->addWidget(field, 2, 1, 1, 2);
    auto* filled = new QLineEdit(QStringLiteral("Hero shot"));
    filled->setAccessibleName(QStringLiteral("Typed name"));
    ui::theme::setLook(filled, ui::theme::look::kFilledField);
    grid->addWidget(filled, 3, 1, 1, 2);
    auto* on = new QCheckBox(QStringLiteral("Rerender"));
    on->setChecked(true);
    auto* off = new QCheckBox(QStringLiteral("Keep old preview"));
    auto* disabled = new QCheckBox(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    for (auto* c : {on, off, disabled}) {
        c->setAccessibleName(c->text());
    }
    grid->addWidget(on, 3, 0);
    grid->addWidget(off, 4, 0);
    grid->addWidget(disabled, 4, 1);
    panel->setFixedSize(640, 250);
    panel->show();
    // The search is recursive, so buttons inside composite widgets need a name too.
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        }
    }
    test::saveScreenshot(*panel, QStringLiteral("widget_buttons_field_checkbox"));

    // The disabled look: on-surface at 12 % under a label at 38 %.
    auto* disabledButton = static_cast<QWidget*>(grid->itemAtPosition(0, 1)->widget());
    const QImage img = render(*disabledButton);
    const QColor fill = img.pixelColor(img.width() / 2, 4);
    EXPECT_TRUE(near(fill, ui::theme::color(ui::theme::kDark.onSurface), 8)) << fill.name(QColor::HexArgb).toStdString();
    // 12 % of 255 is 30.6, so about 31; near() ignores alpha, so it is checked here.
    EXPECT_NEAR(fill.alpha(), 31, 3);

    QMenu menu;
    menu.addAction(QStringLiteral("Rename"));
    menu.addAction(QStringLiteral("Copy UID"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete"));
    menu.actions().at(1)->setEnabled(false);
    // popup() returns at once, unlike exec(), which would block the test until the menu closes.
    menu.popup(window.mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    menu.setActiveAction(menu.actions().at(0));
    test::saveScreenshot(menu, QStringLiteral("widget_context_menu"));
    menu.close();
}

} // namespace

namespace {

TEST_F(Widgets, MenusDrawDestructiveEntriesInTheErrorColourAndTheRestInTheBodyColour)
{
    const QColor error = ui::theme::color(ui::theme::kDark.error);
    const QColor body = ui::theme::color(ui::theme::kDark.onSurface);
    ui::QuorvelMenu menu;
    QAction* rename = menu.addAction(QStringLiteral("Rename"));
    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    ui::QuorvelMenu::markDestructive(remove);
    // A plain menu keeps the body colour for every entry.
    QMenu plain;
    QAction* plainDelete = plain.addAction(QStringLiteral("Delete"));

    menu.popup(window.mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    struct Case {
        QAction* entry;
        bool selected;
        QColor wanted;
        QColor other;
    };
    // Each entry is tried plain and highlighted, since the highlight could change the text colour.
    for (const Case& c : {Case{remove, false, error, body},
                          Case{remove, true, error, body},
                          Case{rename, false, body, error},
                          Case{rename, true, body, error}}) {
        // A null action clears the highlight the previous case may have left.
        menu.setActiveAction(c.selected ? c.entry : nullptr);
        const QColor ink = test::menuEntryInk(menu, c.entry);
        // Smoothed text blends ink with background, so the test asks which colour is closer rather
        // than for an exact match.
        EXPECT_TRUE(test::nearer(ink, c.wanted, c.other))
            << c.entry->text().toStdString() << (c.selected ? " selected: " : ": ") << ink.name().toStdString();
    }
    menu.setActiveAction(nullptr);
    test::saveScreenshot(menu, QStringLiteral("widget_context_menu_destructive"));
    menu.close();

    plain.popup(window.mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    const QColor ink = test::menuEntryInk(plain, plainDelete);
    EXPECT_TRUE(test::nearer(ink, body, error)) << ink.name().toStdString();
    // The comparison above is relative and could hold for a colour far from both, so the distance
    // is bounded as well.
    EXPECT_LT(test::colourDistance(ink, body), 60) << ink.name().toStdString();
    plain.close();
}

} // namespace
