/*
 * Spawns real toasts on the fixture's window and checks how long they live, how they stack, what
 * text they show and what their buttons do. Two kinds of time are in play. A toast's countdown
 * follows the manual fake clock, so a test ages it with clock->advance(), while layout, removal
 * and dialog entrances need the Qt event loop to run through qWait or qWaitFor. Geometry is
 * measured only after such a wait.
 */
#include "ui/screenshot.h"
#include "ui/ui_fixture.h"

#include "ui/dialogs/full_error_dialog.h"
#include "ui/widgets/toasts.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>

#include <string>

namespace {

using namespace qh;
using namespace std::chrono_literals;
using qh::test::UiTest;

class Toasts : public UiTest {
protected:
    // Sends the event straight to the widget instead of moving the real cursor, so the result does
    // not depend on where the pointer is. sendEvent() delivers before it returns, which lets the
    // events live on the stack and lets callers check the effect on the next line.
    void hover(QWidget* w, bool in)
    {
        if (in) {
            QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
            QCoreApplication::sendEvent(w, &e);
        } else {
            QEvent e(QEvent::Leave);
            QCoreApplication::sendEvent(w, &e);
        }
    }
    static QString message(ui::Toast* t)
    {
        auto* l = t->findChild<QLabel*>(QStringLiteral("toastMessage"));
        return l ? l->text() : QString();
    }
    bool settledToasts()
    {
        // The comma expression runs the fixed 600 ms wait for its effect and then yields true.
        // That wait begins only once the stack is visible with a height; if this takes over 2000
        // ms, && skips it and the result is false.
        return QTest::qWaitFor([this] { return toasts().isVisible() && toasts().height() > 0; }, 2000) &&
               (QTest::qWait(600), true);
    }
};

TEST_F(Toasts, InformationClosesAfterThreeSecondsOfItsOwnTime)
{
    ui::Toast* t = ui::spawnGeneralToast(&window, QStringLiteral("Scene renamed"));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->hasAutoClose());
    clock->advance(2999ms);
    EXPECT_FALSE(t->isDismissed());
    clock->advance(1ms);
    EXPECT_TRUE(t->isDismissed());
    // Dismissal is immediate on the clock, but the widget leaves the stack later, in the event
    // loop. After this wait t may be gone and must not be used.
    EXPECT_TRUE(QTest::qWaitFor([this] { return toasts().findChildren<ui::Toast*>().isEmpty(); }, 3000));
    EXPECT_FALSE(toasts().isVisible());
}

TEST_F(Toasts, ThePointerPausesAnInformationToast)
{
    ui::Toast* t = ui::spawnGeneralToast(&window, QStringLiteral("UID Copied to Clipboard"));
    auto* close = t->findChild<QPushButton*>(QStringLiteral("closeToast"));
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(close->isEnabled()); // shown only under the pointer
    clock->advance(1000ms);
    hover(t, true);
    EXPECT_TRUE(close->isEnabled());
    clock->advance(10s);
    EXPECT_FALSE(t->isDismissed());
    // 1000 of the 3000 ms were spent before the pointer came, and the 10 s under it cost nothing.
    // Leaving resumes the countdown instead of restarting it, so 1999 ms more leave 1 ms.
    EXPECT_EQ(t->remaining(), 2000ms);
    hover(t, false);
    clock->advance(1999ms);
    EXPECT_FALSE(t->isDismissed());
    clock->advance(1ms);
    EXPECT_TRUE(t->isDismissed());
}

TEST_F(Toasts, ErrorToastsStackAtTheCornerAndStay)
{
    std::vector<ui::Toast*> shown;
    shown.push_back(ui::spawnErrorToast(&window, QStringLiteral("The service did not answer."), QStringLiteral("Rename Error")));
    shown.push_back(ui::showErrorMessageDialog(&window, QStringLiteral("Reset failed: version 3 is gone."), QStringLiteral("Reset Error")));
    shown.push_back(ui::spawnErrorToast(&window, QStringLiteral("Two renders could not be deleted."), QStringLiteral("Batch Delete Error")));
    clock->advance(std::chrono::hours(2));
    ASSERT_TRUE(settledToasts());
    // toasts() lists the oldest first, the same order as the pushes above.
    EXPECT_EQ(toasts().toasts(), shown);
    // Bottom right, 400 wide, newest nearest the corner.
    EXPECT_EQ(toasts().geometry().right(), window.rect().right());
    EXPECT_EQ(toasts().geometry().bottom(), window.rect().bottom());
    EXPECT_EQ(toasts().width(), 400);
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_LT(shown[i - 1]->y(), shown[i]->y());
    }
    for (ui::Toast* t : shown) {
        EXPECT_GE(t->height(), 64 + 16);
    }
    // Only the second one's message can be selected.
    EXPECT_FALSE(shown[0]->findChild<QLabel*>(QStringLiteral("toastMessage"))->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(shown[1]->findChild<QLabel*>(QStringLiteral("toastMessage"))->textInteractionFlags() & Qt::TextSelectableByMouse);
    test::saveScreenshot(window, QStringLiteral("toasts_error_stack"));
    QTest::mouseClick(shown[1]->findChild<QPushButton*>(QStringLiteral("closeToast")), Qt::LeftButton);
    EXPECT_TRUE(shown[1]->isDismissed());
    // A dismissed toast leaves this list at once, with no wait, and the others keep their order.
    EXPECT_EQ(toasts().toasts(), (std::vector<ui::Toast*>{shown[0], shown[2]}));
}

TEST_F(Toasts, MessagesAreCutAt300UnitsNeverInsideASurrogatePair)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    struct Case {
        const char* name;
        QString message;
        qsizetype shown;
    };
    const Case cases[] = {
        {"short", QStringLiteral("short"), 5},
        {"exactly 300", QString(300, QLatin1Char('a')), 300},
        {"1000", QString(1000, QLatin1Char('b')), 300},
        {"pair across the cut", QString(299, QLatin1Char('c')) + emoji + QStringLiteral("tail"), 299},
        {"pair before the cut", QString(298, QLatin1Char('d')) + emoji + QStringLiteral("tail"), 300},
    };
    // Counted from 0, after 299 letters the emoji takes units 299 and 300, so a plain cut at 300
    // would keep half of it; the whole pair is dropped and 299 remain. After 298 letters it takes
    // units 298 and 299 and just fits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cut = ui::cutToastMessage(c.message);
        EXPECT_EQ(cut.size(), c.shown);
        EXPECT_TRUE(c.message.startsWith(cut));
        EXPECT_TRUE(cut.isEmpty() || !cut.back().isHighSurrogate());
    }
}

TEST_F(Toasts, AssetToastShowsTheCutMessageAndItsButtonOpensTheWholeOne)
{
    QString longMessage;
    // The running number keeps the text from repeating exactly, so a cut taken from the wrong
    // place would not match.
    for (int i = 0; longMessage.size() < 1000; ++i) {
        longMessage += QStringLiteral("step %1 of the asset build stopped; ").arg(i);
    }
    longMessage.truncate(1000);
    ui::Toast* t = ui::assetErrorQuorvelToast(&window, longMessage, QStringLiteral("c-asset\ncv-asset-3"),
                                              QStringLiteral("Traceback (most recent call last):\nbad mesh"));
    ASSERT_TRUE(settledToasts());
    EXPECT_EQ(message(t), longMessage.left(300));
    test::saveScreenshot(window, QStringLiteral("toast_asset_build_failed"));
    auto* button = t->findChild<QPushButton*>(QStringLiteral("openFullError"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("OPEN FULL ERROR"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(host().openRoutes().size(), 1u);
    ui::DialogRoute* route = host().openRoutes().front();
    ASSERT_TRUE(settled(route));
    EXPECT_EQ(route->page()->findChild<QLabel*>(QStringLiteral("fullErrorMessage"))->text(), longMessage);
    EXPECT_EQ(route->page()->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Asset Build Failed"));
    test::saveScreenshot(window, QStringLiteral("dialog_full_error_from_toast"));
}

TEST_F(Toasts, OpenFullErrorOnlyWithItsArgument)
{
    struct Case {
        const char* name;
        // Filled with lambdas because default arguments are lost when a function is called through
        // a pointer or std::function.
        std::function<ui::Toast*(QWidget*)> spawn;
        bool button;
    };
    const Case cases[] = {
        {"plugin without a path", [](QWidget* w) { return ui::showProviderErrorMessageDialog(w, QStringLiteral("Blender exited with 1")); }, false},
        {"plugin with a path", [](QWidget* w) { return ui::showProviderErrorMessageDialog(w, QStringLiteral("Blender exited with 1"), QStringLiteral("/logs/run-7.txt")); }, true},
        {"asset without a trace", [](QWidget* w) { return ui::assetErrorQuorvelToast(w, QStringLiteral("Unknown Error"), QStringLiteral("c-1\ncv-1-1")); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::Toast* t = c.spawn(&window);
        auto* button = t->findChild<QPushButton*>(QStringLiteral("openFullError"));
        EXPECT_EQ(button != nullptr, c.button);
        if (button) {
            QTest::mouseClick(button, Qt::LeftButton);
            // The opener's list grows across the whole table. One case has a button, so one entry
            // is expected; a second such case would need a longer list here.
            EXPECT_EQ(opener->opened, std::vector<QString>{QStringLiteral("/logs/run-7.txt")});
        }
    }
    ASSERT_TRUE(settledToasts());
    test::saveScreenshot(window, QStringLiteral("toasts_plugin_and_asset"));
}

TEST_F(Toasts, TextsShowNoSecrets)
{
    ui::Toast* info = ui::spawnGeneralToast(&window, QStringLiteral("Fetched https://cdn.example/a.jpg?Signature=s3cr3t"));
    ui::Toast* error = ui::spawnErrorToast(&window, QStringLiteral("401 for Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln"),
                                           QStringLiteral("Reset Error"));
    EXPECT_FALSE(message(info).contains(QStringLiteral("s3cr3t")));
    // Without this, a message that came out empty would pass the check above.
    EXPECT_TRUE(message(info).contains(QStringLiteral("https://cdn.example/a.jpg")));
    EXPECT_FALSE(message(error).contains(QStringLiteral("eyJzdWIiOiIxIn0")));
}

TEST_F(Toasts, EachKindLooksRight)
{
    ui::spawnGeneralToast(&window, QStringLiteral("Render order placed"));
    ui::spawnErrorToast(&window, QStringLiteral("The render could not be created: not enough credits."),
                        QStringLiteral("Render Creation Error"));
    ui::showErrorMessageDialog(&window, QStringLiteral("The upload slot expired."), QStringLiteral("Upload Error"));
    ui::showProviderErrorMessageDialog(&window, QStringLiteral("Blender stopped with exit code 1."), QStringLiteral("/tmp/log.txt"));
    ASSERT_TRUE(settledToasts());
    test::saveScreenshot(window, QStringLiteral("toasts_each_kind"));
    // The information toast was spawned first, so it is at the front. The fake clock stands still
    // during the real waits, so its three seconds have not run out.
    ui::Toast* info = toasts().toasts().front();
    hover(info, true);
    QTest::qWait(250);
    test::saveScreenshot(window, QStringLiteral("toast_info_hovered"));
    for (ui::Toast* t : toasts().toasts()) {
        EXPECT_FALSE(t->accessibleName().isEmpty());
        // findChildren() also returns disabled and hidden buttons, so close buttons that wait for
        // the pointer are covered too.
        for (QPushButton* b : t->findChildren<QPushButton*>()) {
            EXPECT_FALSE(b->accessibleName().isEmpty());
        }
    }
}

} // namespace
