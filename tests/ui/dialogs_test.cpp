/*
 * Drives the app's dialogs with simulated mouse and key events inside one window and checks what
 * each leaves behind: whether its route is still mounted, whether the caller's action ran, what
 * was written to the clipboard and which toast came up. A test opens a route, waits for settled()
 * before it measures or clicks, and after a close waits for allClosed() before it opens the next
 * one, because host, clipboard and toasts are shared by the whole test. Two tests walk the
 * openCases() table to hold the dismissal rules against every dialog in it; the others take one
 * dialog or helper in detail. A closing route is unmounted at once but its widgets stay for a
 * while, so several checks sit on purpose between the click and allClosed().
 */
#include "ui/menu_ink.h"
#include "ui/screenshot.h"
#include "ui/ui_fixture.h"

#include "ui/dialogs/confirmation_dialog.h"
#include "ui/dialogs/copy_error_details_dialog.h"
#include "ui/dialogs/copy_uid_dialog.h"
#include "ui/dialogs/full_error_dialog.h"
#include "ui/dialogs/regenerate_splat_dialog.h"
#include "ui/dialogs/rename_dialog.h"
#include "ui/dialogs/sse_reconnect_dialog.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/toasts.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

namespace {

using namespace qh;
using qh::test::UiTest;

class Dialogs : public UiTest {
protected:
    // Searches the route's whole widget tree and returns the first button with exactly this text.
    // ASSERT macros need a void function, so a miss is recorded as a failure and null comes back;
    // callers have to test the pointer.
    template<typename B = QPushButton>
    B* button(ui::DialogRoute* route, const QString& label)
    {
        for (B* b : route->findChildren<B*>()) {
            if (b->text() == label) {
                return b;
            }
        }
        ADD_FAILURE() << "no button " << label.toStdString();
        return nullptr;
    }
    // A missing button has already been reported by button(), so here the null check only skips
    // the click and lets the test run on.
    void press(ui::DialogRoute* route, const QString& label)
    {
        if (QPushButton* b = button(route, label)) {
            QTest::mouseClick(b, Qt::LeftButton);
        }
    }
    // Identifies the open dialogs by the object name of their page, in the order the host lists
    // its routes.
    std::vector<QString> openPages()
    {
        std::vector<QString> names;
        for (ui::DialogRoute* r : host().openRoutes()) {
            names.push_back(r->page()->objectName());
        }
        return names;
    }
};

struct OpenCase {
    // Goes into failure traces and into the screenshot's file name, hence underscores instead of
    // spaces.
    std::string name;
    // Opens the dialog; `acted` is set when its action ran.
    std::function<ui::DialogRoute*(QWidget*, bool& acted)> open;
};

// Dialogs that take no action from the caller leave `acted` alone, so it stays false for them
// whatever happens. For the two copy dialogs it is the clipboard check in the tests that shows
// nothing ran.
std::vector<OpenCase> openCases()
{
    return {
        {"confirmation",
         [](QWidget* w, bool& acted) {
             // The action keeps a reference to `acted`, so the caller's flag must outlive the
             // dialog. Both loops over this table declare it inside the loop body and wait for
             // allClosed() before it goes out of scope.
             return ui::ConfirmationDialog::show(w, QStringLiteral("Delete Scene"),
                                                 QStringLiteral("Delete <b>Demo Scene</b> for good?"),
                                                 [&acted] { acted = true; });
         }},
        {"sse_reconnect", [](QWidget* w, bool&) { return ui::SSEReconnectDialog::show(w); }},
        {"regenerate_splat",
         [](QWidget* w, bool& acted) {
             // The callback's argument is dropped because the table only asks whether the action
             // ran; which value it gets is tested separately.
             return ui::RegenerateSplatDialog::show(w, QStringLiteral("Regenerate Studio Preview"),
                                                    QStringLiteral("Build the studio preview of this asset again?"),
                                                    [&acted](bool) { acted = true; });
         }},
        {"rename",
         [](QWidget* w, bool& acted) {
             return ui::RenameDialog::show(w, QStringLiteral("Rename Scene"),
                                           QStringLiteral("Enter a new name for the scene:"),
                                           QStringLiteral("Demo Blender Scene"),
                                           [&acted](const QString&) { acted = true; });
         }},
        {"copy_uid", [](QWidget* w, bool&) { return ui::CopyUidDialog::show(w, QStringLiteral("c-demo"), QStringLiteral("Scene")); }},
        {"copy_error_details",
         [](QWidget* w, bool&) {
             return ui::CopyErrorDetailsDialog::show(w, QStringLiteral("r-demo\nfailed"), QStringLiteral("Render"));
         }},
        {"full_error",
         [](QWidget* w, bool&) {
             // The trace has a header, a frame with its source line, an ordinary line and a
             // closing exception, so the screenshot shows a dialog that has a stack trace section.
             return ui::showFullErrorDialog(
                 w, QStringLiteral("The build stopped: the archive is damaged."), QStringLiteral("c-demo\ncv-demo-2"),
                 QStringLiteral("Traceback (most recent call last):\n  File \"/x/build.py\", line 12, in <module>\n"
                                "    run()\nbuild step 'unpack' stopped at entry 14\nValueError: bad archive"),
                 QStringLiteral("Asset Build Failed"));
         }},
    };
}

TEST_F(Dialogs, EachOpensOverTheWindowAndABarrierClickClosesItWithoutItsAction)
{
    for (const OpenCase& c : openCases()) {
        SCOPED_TRACE(c.name);
        // Fresh for each dialog, so an action that ran in one pass cannot colour the next.
        bool acted = false;
        ui::DialogRoute* route = c.open(&window, acted);
        ASSERT_TRUE(settled(route));
        // An overlay of the window, never a window of its own.
        EXPECT_EQ(route->window(), &window);
        // The route covers the full window, which is what lets a click anywhere beside the page
        // land on the barrier.
        EXPECT_EQ(route->geometry(), window.rect());
        EXPECT_EQ(route->accessibleName(), QStringLiteral("Dismiss"));
        // Applies to every push button under the route. The class name is printed on failure
        // because a button without an accessible name has little else to identify it.
        for (QWidget* w : route->findChildren<QPushButton*>()) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        }
        test::saveScreenshot(window, QStringLiteral("dialog_") + QString::fromStdString(c.name));
        // Has to be attached before the click: the count is read right after clickBarrier()
        // without waiting, so the signal must come during the click itself.
        QSignalSpy closed(route, &ui::DialogRoute::closed);
        clickBarrier(route);
        EXPECT_EQ(closed.count(), 1);
        // The route may still be read here because it is only leaving. After allClosed() the test
        // no longer touches the pointer.
        EXPECT_FALSE(route->isMounted());
        ASSERT_TRUE(allClosed());
        EXPECT_FALSE(acted);
        EXPECT_TRUE(clipboard->writes.empty());
        // With no route left the host hides itself, so it does not lie over the window's own
        // controls.
        EXPECT_FALSE(host().isVisible());
    }
}

// Confirm and Cancel are pressed on the same route, one after the other. The count goes from 0 to
// 1 on Confirm and must still be 1 after Cancel, which shows that Cancel closes without running
// the action.
TEST_F(Dialogs, ConfirmationRunsOnlyTheActionAndCancelCloses)
{
    int confirmed = 0;
    ui::DialogRoute* route = ui::ConfirmationDialog::show(&window, QStringLiteral("Delete"), QStringLiteral("Sure?"),
                                                          [&] { ++confirmed; });
    ASSERT_TRUE(settled(route));
    EXPECT_EQ(route->page()->size(), QSize(400, 190));
    press(route, QStringLiteral("Confirm"));
    EXPECT_EQ(confirmed, 1);
    // The caller's action decides when the dialog closes.
    EXPECT_TRUE(route->isMounted());
    press(route, QStringLiteral("Cancel"));
    EXPECT_FALSE(route->isMounted());
    EXPECT_EQ(confirmed, 1);
}

// This dialog takes no callback, so its two ways out can differ only in the closed signal. Both
// must emit it once and without a result.
TEST_F(Dialogs, ReconnectDialogConfirmAndBarrierEndAlike)
{
    for (bool viaBarrier : {false, true}) {
        SCOPED_TRACE(viaBarrier ? "barrier" : "Confirm");
        ui::DialogRoute* route = ui::SSEReconnectDialog::show(&window);
        ASSERT_TRUE(settled(route));
        EXPECT_EQ(route->page()->size(), QSize(400, 200));
        auto* title = route->page()->findChild<QLabel*>(QStringLiteral("title"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QStringLiteral("Network Error"));
        // The sentence is compared through the accessible name, so the check does not depend on
        // how the label stores its text for drawing.
        EXPECT_EQ(route->page()->findChild<QLabel*>(QStringLiteral("body"))->accessibleName(),
                  QStringLiteral("Failed to connect to Quorvel update stream. You'll be unable to receive progress updates."));
        QSignalSpy closed(route, &ui::DialogRoute::closed);
        if (viaBarrier) {
            clickBarrier(route);
        } else {
            press(route, QStringLiteral("Confirm"));
        }
        ASSERT_EQ(closed.count(), 1);
        // The first argument of the first emission is the dialog's result, and an invalid QVariant
        // means there was none. The ASSERT on the count comes first because at(0) needs an entry.
        EXPECT_FALSE(closed.at(0).at(0).isValid());
        ASSERT_TRUE(allClosed());
    }
}

// Opens the dialog three times to show that the tick is not remembered: the first is unticked and
// cancelled, the second unticked and confirmed, the third confirmed untouched.
TEST_F(Dialogs, RegenerationStartsTickedOnEveryOpeningAndPassesTheChoice)
{
    std::vector<bool> choices;
    auto open = [&] {
        return ui::RegenerateSplatDialog::show(&window, QStringLiteral("Regenerate Studio Preview"), QStringLiteral("Again?"),
                                               [&](bool rerender) { choices.push_back(rerender); });
    };
    ui::DialogRoute* first = open();
    ASSERT_TRUE(settled(first));
    EXPECT_EQ(first->page()->size(), QSize(280, 230));
    auto* box = first->page()->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    // Aims at the tick mark near the left edge. A QCheckBox reacts only within its indicator and
    // text, so the default click at the widget's centre could miss when the box is wider than its
    // label.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_FALSE(box->isChecked());
    test::saveScreenshot(window, QStringLiteral("dialog_regenerate_splat_unticked"));
    press(first, QStringLiteral("Cancel"));
    ASSERT_TRUE(allClosed());

    ui::DialogRoute* second = open();
    ASSERT_TRUE(settled(second));
    // Looked up again because the earlier box belonged to the first dialog's page, which is gone
    // by now.
    box = second->page()->findChild<QCheckBox*>();
    EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    press(second, QStringLiteral("Confirm"));
    // One entry after two dialogs: the cancelled opening added nothing, and the confirmed one
    // passed the unticked state.
    EXPECT_EQ(choices, std::vector<bool>{false});
    EXPECT_FALSE(second->isMounted());
    ASSERT_TRUE(allClosed());

    ui::DialogRoute* third = open();
    ASSERT_TRUE(settled(third));
    press(third, QStringLiteral("Confirm"));
    // The third opening adds true although the second ended with false, so each opening starts
    // from the ticked state. The extra parentheses keep the comma inside the braces from splitting
    // the macro's arguments.
    EXPECT_EQ(choices, (std::vector<bool>{false, true}));
}

// Shares one opening with fixed texts between the rename tests and records every submitted name.
class RenameDialogTest : public Dialogs {
protected:
    // Uses EXPECT for the settling check because ASSERT cannot be used in a function that returns
    // a value. The callback writes to a member, so it stays valid for as long as the fixture does.
    ui::DialogRoute* open()
    {
        ui::DialogRoute* r = ui::RenameDialog::show(&window, QStringLiteral("Rename Take"),
                                                    QStringLiteral("Enter a new name for the take:"),
                                                    QStringLiteral("Take 3"), [this](const QString& n) { names.push_back(n); });
        EXPECT_TRUE(settled(r));
        return r;
    }
    // The cast is unchecked and holds only for routes made by open(), whose page is a rename page.
    static ui::RenameDialogPage* page(ui::DialogRoute* r) { return static_cast<ui::RenameDialogPage*>(r->page()); }
    // Submitted names in order; comparing the whole vector also catches a name that is submitted
    // twice.
    std::vector<QString> names;
};

TEST_F(RenameDialogTest, OpensEmptyWithTheNameAsHintAndRenameFollowsTheText)
{
    ui::DialogRoute* route = open();
    ui::RenameDialogPage* p = page(route);
    EXPECT_EQ(p->width(), 350);
    EXPECT_TRUE(p->field()->text().isEmpty());
    EXPECT_EQ(p->field()->placeholderText(), QStringLiteral("Take 3"));
    // The field the window gives its keys to (an X server without a window
    // manager may leave the window itself inactive).
    EXPECT_EQ(window.focusWidget(), p->field());
    // Empty, then "x", then empty again: the button has to follow the current text, not the fact
    // that something was once typed.
    EXPECT_FALSE(p->renameButton()->isEnabled());
    test::saveScreenshot(window, QStringLiteral("dialog_rename_empty"));
    QTest::keyClicks(p->field(), QStringLiteral("x"));
    EXPECT_TRUE(p->renameButton()->isEnabled());
    QTest::keyClick(p->field(), Qt::Key_Backspace);
    EXPECT_FALSE(p->renameButton()->isEnabled());
    QTest::keyClicks(p->field(), QStringLiteral("Hero shot"));
    test::saveScreenshot(window, QStringLiteral("dialog_rename_typed"));
    press(route, QStringLiteral("Rename"));
    // The typed text is passed on, not the placeholder, and exactly once.
    EXPECT_EQ(names, std::vector<QString>{QStringLiteral("Hero shot")});
    EXPECT_FALSE(route->isMounted());
    ASSERT_TRUE(allClosed());

    // A new opening starts empty again.
    ui::DialogRoute* again = open();
    EXPECT_TRUE(page(again)->field()->text().isEmpty());
    EXPECT_FALSE(page(again)->renameButton()->isEnabled());
}

// Enter does not follow the Rename button's rule: with an empty field the button is disabled, yet
// Return still submits the empty name and closes the dialog.
TEST_F(RenameDialogTest, EnterSubmitsWhateverTheFieldHoldsOnce)
{
    struct Case {
        const char* name;
        QString typed;
    };
    for (const Case& c : {Case{"with text", QStringLiteral("Wide")}, Case{"empty", QString()}}) {
        SCOPED_TRACE(c.name);
        // Each case compares the full vector, so the previous case's name has to go first.
        names.clear();
        ui::DialogRoute* route = open();
        QTest::keyClicks(page(route)->field(), c.typed);
        QTest::keyClick(page(route)->field(), Qt::Key_Return);
        // For the empty case the expected vector holds one empty string, which differs from an
        // empty vector: the callback must have run. A null and an empty QString compare equal, so
        // either form passes.
        EXPECT_EQ(names, std::vector<QString>{c.typed});
        EXPECT_FALSE(route->isMounted());
        ASSERT_TRUE(allClosed());
    }
}

// Checks order as well as content. The dialog must be unmounted by the time the clipboard is
// written, and the toast appears after that, worded for what was copied.
TEST_F(Dialogs, ConsentDialogsCloseThenWriteTheClipboardThenToast)
{
    // The noun given to show(), such as Take or Render, must come back inside `sentence`.
    // `written` is kept apart from the input because the error text is altered on its way to the
    // clipboard.
    struct Case {
        const char* name;
        std::function<ui::DialogRoute*(QWidget*)> open;
        QString title;
        QString sentence;
        QString written;
        QString toast;
    };
    const Case cases[] = {
        {"uid", [](QWidget* w) { return ui::CopyUidDialog::show(w, QStringLiteral("t-take-1"), QStringLiteral("Take")); },
         QStringLiteral("Copy UID"),
         QStringLiteral("This action grants the Quorvel team access to this Take and its associated data."),
         QStringLiteral("t-take-1"), QStringLiteral("UID Copied to Clipboard")},
        {"error details",
         [](QWidget* w) {
             return ui::CopyErrorDetailsDialog::show(
                 w, QStringLiteral("r-1\nfetch failed: https://cdn.example/x.jpg?Signature=abc"), QStringLiteral("Render"));
         },
         QStringLiteral("Copy Error Details"),
         QStringLiteral("This action grants the Quorvel team access to this Render and its associated data."),
         // A signed URL's query never reaches the clipboard.
         QStringLiteral("r-1\nfetch failed: https://cdn.example/x.jpg?<redacted>"),
         QStringLiteral("Error Details Copied to Clipboard")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded writes pile up across cases, and the check below expects only this case's
        // text.
        clipboard->writes.clear();
        ui::DialogRoute* route = c.open(&window);
        ASSERT_TRUE(settled(route));
        EXPECT_EQ(route->page()->findChild<QLabel*>(QStringLiteral("title"))->text(), c.title);
        EXPECT_EQ(route->page()->findChild<QLabel*>(QStringLiteral("body"))->accessibleName(), c.sentence);
        // Starts as true so that the check below also fails if the write callback never runs.
        bool mountedAtWrite = true;
        // Set anew in each pass because it refers to this pass's flag and route. It samples the
        // route at the moment of the write, which a check after the press could not tell apart
        // from a later close.
        clipboard->onWrite = [&] { mountedAtWrite = route->isMounted(); };
        press(route, QStringLiteral("Confirm"));
        EXPECT_FALSE(mountedAtWrite);
        EXPECT_EQ(clipboard->writes, std::vector<QString>{c.written});
        // An ASSERT because the next line indexes the list. Exactly one is expected, which relies
        // on the previous pass having removed its toast.
        ASSERT_EQ(toasts().toasts().size(), 1u);
        EXPECT_EQ(toasts().toasts()[0]->accessibleName(), c.toast);
        ASSERT_TRUE(allClosed());
        QTest::qWait(600); // the toast's entrance
        // The blank in a case name becomes an underscore: "error details" gives
        // consent_toast_error_details.
        test::saveScreenshot(window, QStringLiteral("consent_toast_") + QString::fromStdString(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        toasts().toasts()[0]->dismiss();
        // Waits for the toast widgets themselves to be destroyed, not just for the list of toasts
        // to empty, so the next case starts with none on screen.
        ASSERT_TRUE(QTest::qWaitFor([this] { return toasts().findChildren<ui::Toast*>().isEmpty(); }, 3000));
    }
}

// The clipboard write is held open while the dialog goes away. Once the write ends the text has
// still been copied, but with the page gone no toast may follow.
TEST_F(Dialogs, AConsentToastNeedsThePageStillThereWhenTheWriteEnds)
{
    // Holds the write until release() is called, which leaves room to close and delete the page in
    // between.
    test::ClipboardGate gate;
    clipboard->gate = &gate;
    ui::DialogRoute* route = ui::CopyUidDialog::show(&window, QStringLiteral("c-1"), QStringLiteral("Scene"));
    ASSERT_TRUE(settled(route));
    press(route, QStringLiteral("Confirm"));
    ASSERT_TRUE(allClosed());
    // deleteLater() only posts an event. Delivering those events now makes sure that waiting
    // deletions happen before the write is let go, not at some later turn of the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gate.release();
    EXPECT_TRUE(QTest::qWaitFor([this] { return clipboard->writes.size() == 1u; }, 2000));
    // An absence cannot be waited for, so the event loop gets a short while in which a wrongly
    // raised toast would show up.
    QTest::qWait(20);
    EXPECT_TRUE(toasts().toasts().empty());
}

// Covers both kinds of guard: aliveGuard() follows the life of a widget, while routeGuard()
// follows the route around a widget and ends sooner, when that route starts to close.
TEST_F(Dialogs, GuardsTurnFalseWhenTheirWidgetGoesOrTheirRouteStartsClosing)
{
    auto* widget = new QWidget(&window);
    const core::AliveGuard first = ui::aliveGuard(widget);
    const core::AliveGuard second = ui::aliveGuard(widget);
    EXPECT_TRUE(first && second);
    // The token is a child object of the widget. Asking a second time must find the existing one,
    // or every guard would add another child.
    EXPECT_EQ(widget->children().size(), 1) << "one token however many guards";
    // Deleted directly, so both guards have to turn false at once without help from the event
    // loop.
    delete widget;
    EXPECT_FALSE(first || second);
    // Without a widget the guard is false from the start, so a caller need not test the pointer
    // first.
    EXPECT_FALSE(ui::aliveGuard(nullptr));

    ui::DialogRoute* route = ui::CopyUidDialog::show(&window, QStringLiteral("c-1"), QStringLiteral("Scene"));
    ASSERT_TRUE(settled(route));
    const core::AliveGuard open = ui::routeGuard(route->page());
    EXPECT_TRUE(open);
    EXPECT_FALSE(ui::routeGuard(&window)) << "outside any route";
    clickBarrier(route);
    // Must stand between the click and allClosed(): the page still exists here, so an aliveGuard()
    // on it would not tell that the dialog is already closing.
    EXPECT_FALSE(open) << "false from the start of the close, while the route still leaves";
    ASSERT_TRUE(allClosed());
}

// Without a stack trace the dialog leaves that section out, but the copied text says so in words.
// Copying goes through the consent dialog, which takes the error dialog's place.
TEST_F(Dialogs, FullErrorDialogCopiesFourLinesAndLeavesOnlyTheConsentDialog)
{
    const QString message = QStringLiteral("Unknown Error");
    ui::DialogRoute* route =
        ui::showFullErrorDialog(&window, message, QStringLiteral("c-a\ncv-a-1"), std::nullopt, QStringLiteral("Build Failed"));
    ASSERT_TRUE(settled(route));
    // The label is not created at all when there is no trace, rather than being left empty.
    EXPECT_EQ(route->page()->findChild<QLabel*>(QStringLiteral("fullErrorStackTrace")), nullptr);
    EXPECT_EQ(route->page()->findChild<QLabel*>(QStringLiteral("fullErrorMessage"))->text(), message);
    test::saveScreenshot(window, QStringLiteral("dialog_full_error_no_trace"));
    // The parts are joined by newlines in the order ids, title, message, trace. The ids hold a
    // newline of their own here, so the result has five lines, the last being the placeholder for
    // the absent trace.
    EXPECT_EQ(ui::fullErrorCopyText(message, QStringLiteral("c-a\ncv-a-1"), std::nullopt, QStringLiteral("Build Failed")),
              QStringLiteral("c-a\ncv-a-1\nBuild Failed\nUnknown Error\n< NO STACK TRACE >"));

    press(route, QStringLiteral("Copy to Clipboard"));
    // Read straight after the press: the error dialog no longer counts as open and the consent
    // dialog is the only entry. The ASSERT also protects front() below.
    ASSERT_EQ(openPages(), std::vector<QString>{QStringLiteral("CopyErrorDetailsPage")});
    ui::DialogRoute* consent = host().openRoutes().front();
    ASSERT_TRUE(settled(consent));
    // The kind handed on is "Error", so the consent sentence must speak of "this Error".
    EXPECT_TRUE(consent->page()->findChild<QLabel*>(QStringLiteral("body"))->accessibleName().contains(QStringLiteral("this Error and")));
    press(consent, QStringLiteral("Confirm"));
    EXPECT_EQ(clipboard->writes,
              std::vector<QString>{QStringLiteral("c-a\ncv-a-1\nBuild Failed\nUnknown Error\n< NO STACK TRACE >")});
}

// Four lines go in and one comes out: the header, the File line and the closing KeyError are
// dropped, and "step two failed" is left. The copied text uses the same cleaned form.
TEST_F(Dialogs, FullErrorDialogShowsTheCleanedTraceInMonospace)
{
    const QString trace = QStringLiteral("Traceback (most recent call last):\n  File \"/a/b.py\", line 3, in <module>\n"
                                         "step two failed\nKeyError: 'x'");
    ui::DialogRoute* route = ui::showFullErrorDialog(&window, QStringLiteral("m"), QStringLiteral("c-1"), trace,
                                                     QStringLiteral("Asset Build Failed"));
    ASSERT_TRUE(settled(route));
    auto* label = route->page()->findChild<QLabel*>(QStringLiteral("fullErrorStackTrace"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("step two failed"));
    // value(0) gives an empty string for an empty family list, so a missing font fails the
    // comparison instead of stopping the test.
    EXPECT_EQ(label->font().families().value(0), QStringLiteral("Roboto Mono"));
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The suffix starts with a newline, so the cleaned line must stand on a line of its own, with
    // no exception line after it.
    EXPECT_TRUE(ui::fullErrorCopyText(QStringLiteral("m"), QStringLiteral("c-1"), trace, QStringLiteral("T"))
                    .endsWith(QStringLiteral("\nstep two failed")));
}

TEST_F(Dialogs, SlideDialogComesUpAndTheBarrierClosesIt)
{
    auto* page = new QWidget;
    // The style rule below selects by this name, which keeps the background and rounded corners
    // off the heading label inside the page.
    page->setObjectName(QStringLiteral("SlidePage"));
    page->setFixedSize(500, 300);
    page->setAttribute(Qt::WA_StyledBackground);
    page->setStyleSheet(QStringLiteral("QWidget#SlidePage { background: #1A1B1E; border-radius: 8px; }"));
    auto* heading = new QLabel(QStringLiteral("Workspaces"), page);
    heading->setFont(ui::theme::font(ui::theme::TextStyle::titleMedium, QFont::DemiBold));
    heading->move(20, 18);
    ui::DialogRoute* route = ui::showSlideDialog(&window, page);
    ASSERT_TRUE(settled(route));
    // The page's geometry is relative to its parent, so the two centres can be compared only while
    // that parent starts at the window's origin.
    EXPECT_EQ(page->geometry().center(), window.rect().center());
    test::saveScreenshot(window, QStringLiteral("dialog_slide"));
    clickBarrier(route);
    ASSERT_TRUE(allClosed());
}

TEST_F(Dialogs, AClickInsideThePageKeepsTheDialog)
{
    ui::DialogRoute* route = ui::SSEReconnectDialog::show(&window);
    ASSERT_TRUE(settled(route));
    // The point is in page coordinates and lies inside the 400 by 200 page. Qt hands a press that
    // a widget ignores on to its parent, so the route must not mistake such a press for one on the
    // barrier.
    QTest::mouseClick(route->page(), Qt::LeftButton, {}, QPoint(20, 100));
    EXPECT_TRUE(route->isMounted());
}

TEST_F(Dialogs, TabGoesRoundTheOpenDialogAndEscapeDismissesItAsTheBarrierDoes)
{
    // Two controls of the window behind the dialogs; the first has focus.
    auto* behind = new QPushButton(QStringLiteral("Behind"), &window);
    behind->setAccessibleName(behind->text());
    behind->move(20, 20);
    // A second focusable control behind the dialog gives Tab somewhere wrong to go, so a leak
    // shows up as focus on one of these two.
    auto* other = new QPushButton(QStringLiteral("Other"), &window);
    other->setAccessibleName(other->text());
    other->move(20, 80);
    // Children added to a window that is already visible stay hidden until shown explicitly.
    behind->show();
    other->show();
    // New children are stacked above older ones, so the host has to be brought back on top of the
    // two buttons.
    host().raise();
    window.activateWindow();
    // QApplication::focusWidget() reports a widget only while its window is active, and the checks
    // below rely on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    behind->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), behind);

    // Sends the key to whatever has focus at that moment, so the walk follows focus instead of a
    // fixed target. A failed ASSERT in here leaves only the lambda, not the test.
    const auto key = [](int k, Qt::KeyboardModifiers modifiers = {}) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, static_cast<Qt::Key>(k), modifiers);
    };
    for (const OpenCase& c : openCases()) {
        SCOPED_TRACE(c.name);
        bool acted = false;
        ui::DialogRoute* route = c.open(&window, acted);
        ASSERT_TRUE(settled(route));
        // Collects where focus went. Focus may rest on the route itself, so the walk alone does
        // not prove that a control was reached; the check after the loop does.
        std::set<QWidget*> visited;
        // Steps 0 to 7 go forward and 8 to 11 backward. With the confirmation dialog's two
        // buttons, that passes the end of the tab order several times and so tests the wrap in
        // both directions.
        for (int i = 0; i < 12; ++i) {
            key(i < 8 ? Qt::Key_Tab : Qt::Key_Backtab);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_TRUE(route->isAncestorOf(focused) || focused == route)
                << "focus left the dialog for " << focused->metaObject()->className() << " "
                << focused->accessibleName().toStdString();
            visited.insert(focused);
        }
        // Every page has a control to reach.
        EXPECT_TRUE(std::any_of(visited.begin(), visited.end(), [route](QWidget* w) { return w != route; }));
        QSignalSpy closed(route, &ui::DialogRoute::closed);
        // Escape must match a barrier click in every respect: one closed signal, no result, no
        // action run and no clipboard write.
        key(Qt::Key_Escape);
        ASSERT_EQ(closed.count(), 1);
        EXPECT_FALSE(closed.at(0).at(0).isValid());
        ASSERT_TRUE(allClosed());
        EXPECT_FALSE(acted);
        EXPECT_TRUE(clipboard->writes.empty());
        // Focus is back where it was.
        EXPECT_EQ(QApplication::focusWidget(), behind);
    }

    // A dialog its barrier does not close ignores Escape too.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("Kept"));
    page->setFixedSize(300, 120);
    auto* ok = new QPushButton(QStringLiteral("OK"), page);
    ok->setAccessibleName(ok->text());
    ui::DialogOptions kept;
    // One option governs both the barrier and Escape, so both are tried below on the same open
    // route.
    kept.barrierDismissible = false;
    ui::DialogRoute* route = ui::showDialog(&window, page, kept);
    ASSERT_TRUE(settled(route));
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), ok);
    key(Qt::Key_Escape);
    clickBarrier(route);
    EXPECT_TRUE(route->isMounted());
    // Closing from code still works; the option blocks only the user's ways of dismissing.
    route->close();
    ASSERT_TRUE(allClosed());
}

// Measures the ring by counting pixels near its colour before focus arrives, while the button has
// it and after it has moved on.
TEST_F(Dialogs, AControlReachedByTabShowsItsFocusRing)
{
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QColor ring = ui::theme::color(ui::theme::Roles::focusRing);
    // Renders the widget to an image and counts the pixels within a colour distance of 40 from the
    // ring colour. The tolerance lets blended edge pixels count as well.
    const auto ringPixels = [&ring](QWidget* w) {
        const QImage img = w->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                n += test::colourDistance(img.pixelColor(x, y), ring) < 40 ? 1 : 0;
            }
        }
        return n;
    };
    int confirmed = 0;
    ui::DialogRoute* route = ui::ConfirmationDialog::show(
        &window, QStringLiteral("Delete"), QStringLiteral("Sure?"), [&] { ++confirmed; });
    ASSERT_TRUE(settled(route));
    auto* cancel = button(route, QStringLiteral("Cancel"));
    auto* confirm = button(route, QStringLiteral("Confirm"));
    ASSERT_TRUE(cancel && confirm);
    // Taken before any Tab because a button may already contain similar colours; later counts are
    // compared with this one, not with zero.
    const int cancelBefore = ringPixels(cancel);
    const int confirmBefore = ringPixels(confirm);
    // Makes no assumption about where focus starts. The limit of four keeps a broken tab order
    // from looping forever, and the ASSERT after it reports that case.
    for (int i = 0; i < 4 && QApplication::focusWidget() != cancel; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), cancel);
    // Asks for more than one extra pixel per row of the button, which a few stray pixels cannot
    // supply. For a button 36 high that had 10 such pixels before, the count must exceed 46.
    EXPECT_GT(ringPixels(cancel), cancelBefore + cancel->height());
    QTest::keyClick(cancel, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), confirm);
    EXPECT_GT(ringPixels(confirm), confirmBefore + confirm->height());
    // Focus has moved on, so Cancel must be back to no more than its starting count; a ring that
    // lingers would fail here.
    EXPECT_LE(ringPixels(cancel), cancelBefore);
    test::saveScreenshot(window, QStringLiteral("dialog_confirmation_keyboard_focus"));
    // Space presses the focused button.
    QTest::keyClick(confirm, Qt::Key_Space);
    EXPECT_EQ(confirmed, 1);
    // Confirm runs the action but leaves the dialog open, so the test has to close it.
    route->close();
    ASSERT_TRUE(allClosed());
}

} // namespace
