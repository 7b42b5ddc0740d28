/*
 * Puts both questions of the Blender path chooser to it: manual or automatic, answered by clicking
 * in the open dialog, and which executable, answered by a fake picker. The first question is a
 * coroutine that stays suspended while the dialog is open, so ask() starts it, acts on the route
 * it opened and then runs the event loop until the answer arrives.
 */
#include "screenshot.h"
#include "support/run_task.h"
#include "ui/dialogs/set_blender_path_dialog.h"
#include "ui/platform/file_pickers.h"
#include "ui_fixture.h"

#include <QPushButton>

namespace qh::test {
namespace {

using Answer = blender::BlenderPathChooser::Answer;

class FixedPicker final : public ui::FilePickers {
public:
    std::optional<QString> file;
    // Starts with a value that no test passes, so a chooser that skipped the picker would fail the
    // check on the extensions.
    QStringList extensions{QStringLiteral("not asked")};
    QCoro::Task<std::optional<QString>> pickFile(QWidget*, QString, QStringList ext) override
    {
        extensions = ext;
        co_return file;
    }
    QCoro::Task<std::optional<QString>> pickFolder(QWidget*, QString) override { co_return std::nullopt; }
};

class SetBlenderPathTest : public UiTest {
protected:
    // Asks, then does `act` on the open dialog; answers what the chooser answered.
    Answer ask(const std::function<void(ui::DialogRoute*)>& act)
    {
        ui::SetBlenderPathChooser chooser([this] { return &window; }, picker);
        std::optional<Answer> answer;
        // The closure needs a name: the coroutine reads its captures through the closure object,
        // so a temporary would be gone by the time it resumes.
        auto asking = [&]() -> QCoro::Task<void> { answer = co_await chooser.askManualOrAuto(); };
        // A QCoro task starts at once and runs to its first suspension, which is why the route can
        // be counted on the next line.
        QCoro::Task<void> task = asking();
        const auto routes = host().openRoutes();
        EXPECT_EQ(routes.size(), 1u);
        if (routes.size() != 1) {
            return Answer::dismissed;
        }
        EXPECT_TRUE(settled(routes.front()));
        act(routes.front());
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 2000));
        EXPECT_TRUE(allClosed());
        // A timeout also ends as dismissed, but the wait above has then already failed the test.
        return answer.value_or(Answer::dismissed);
    }
    static void press(ui::DialogRoute* route, const QString& label)
    {
        for (auto* b : route->page()->findChildren<QPushButton*>()) {
            if (b->text() == label) {
                b->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << label.toStdString();
    }

    FixedPicker picker;
};

TEST_F(SetBlenderPathTest, AnswersByButtonOrNone)
{
    EXPECT_EQ(ask([](ui::DialogRoute* r) {
                  saveScreenshot(*r->window(), QStringLiteral("set_blender_path"));
                  press(r, QStringLiteral("Manual"));
              }),
              Answer::manual);
    EXPECT_EQ(ask([](ui::DialogRoute* r) { press(r, QStringLiteral("Auto")); }), Answer::automatic);
    EXPECT_EQ(ask([](ui::DialogRoute* r) { clickBarrier(r); }), Answer::dismissed);
}

TEST_F(SetBlenderPathTest, ThePickerGivesTheFileOrNothing)
{
    ui::SetBlenderPathChooser chooser([this] { return &window; }, picker);
    picker.file = QStringLiteral("C:\\Blender\\blender.exe");
    EXPECT_EQ(qh::test::runTask(chooser.pickExecutable({QStringLiteral("exe")})), "C:\\Blender\\blender.exe");
    EXPECT_EQ(picker.extensions, QStringList{QStringLiteral("exe")});
    picker.file.reset();
    EXPECT_EQ(qh::test::runTask(chooser.pickExecutable({})), std::nullopt);
}

} // namespace
} // namespace qh::test
