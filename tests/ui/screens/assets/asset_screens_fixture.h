/*
 * Test support that drives asset screens through real Qt events and records what they ask for.
 * SetUp replaces the file picker in the container, keeps a raw pointer to the replacement, then
 * installs the overlays and waits until the window is exposed. A test queues picker answers or
 * drops files, lets the event loop run through waitFor, and reads the result back by object name
 * from the widgets under the shared window.
 */
#pragma once
// The asset screens in a real window against the local service: the upload
// fixture's signed-in container, a window with the dialog host and the toast
// stack, a file picker that answers from a script, synthesised drops of
// desktop files, pictures to drop and screenshots.

#include "../../../upload/upload_fixture.h"
#include "../../screenshot.h"
#include "core/files/path_text.h"
#include "support/log_capture.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/platform/file_pickers.h"
#include "ui/screens/assets/file_drop_zone.h"
#include "ui/theme.h"
#include "ui/widgets/toast_stack.h"

#include <QDragEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QUrl>

#include <deque>

namespace qh::ui::assets::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ScriptedPickers final : public FilePickers {
public:
    struct Call {
        QString title;
        QStringList extensions;
    };
    std::vector<Call> calls;
    // Consumed front to back, one per pickFile call. A queued nullopt gives the same result as an
    // empty queue: no file picked.
    std::deque<std::optional<QString>> answers;

    QCoro::Task<std::optional<QString>> pickFile(QWidget*, QString title, QStringList extensions) override
    {
        // Recorded before the answer is chosen, so a call shows up here even when nothing was
        // scripted for it.
        calls.push_back({title, extensions});
        std::optional<QString> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> pickFolder(QWidget*, QString) override { co_return std::nullopt; }
};

class AssetScreensTest : public upload::test::UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        theme::apply();
        // Has to come before the read below, which runs this factory and so fills in the pickers
        // pointer. The returned unique_ptr carries the ownership; pickers only observes.
        container.overrideWith(filePickersProvider, [this](core::Ref&) {
            auto p = std::make_unique<ScriptedPickers>();
            pickers = p.get();
            return p;
        });
        container.read(filePickersProvider);
        window.setAutoFillBackground(true);
        window.resize(1300, 760);
        installOverlays(&window, container, ToastPlacement{});
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // A drag of the files onto the zone, entering and then dropping.
    static void drop(QWidget* zone, const std::vector<fs::path>& files)
    {
        // Lives on the stack, which is enough because sendEvent delivers both events before
        // returning.
        QMimeData mime;
        QList<QUrl> urls;
        for (const fs::path& f : files) {
            urls.push_back(QUrl::fromLocalFile(core::toQString(f)));
        }
        mime.setUrls(urls);
        const QPoint at = zone->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &dropped);
    }

    // The lower half is darker, so the image is not one flat colour. The format decides the
    // encoding whatever the name's suffix: "a.jpg" with the default holds PNG data. The name may
    // contain subfolders, which are created under home.
    fs::path picture(const std::string& name, QColor colour, const char* format = "PNG")
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(colour);
        QPainter p(&image);
        p.fillRect(0, 32, 64, 32, colour.darker(130));
        // Painting must finish before the image is saved.
        p.end();
        const fs::path path = home.path() / core::pathFromUtf8(name);
        fs::create_directories(path.parent_path());
        image.save(core::toQString(path), format);
        return path;
    }

    template <typename W = QWidget>
    W* find(const char* name)
    {
        return window.findChild<W*>(QString::fromLatin1(name));
    }

    // A missing label yields a marker instead of a null dereference: labelText("title") returns
    // "<no title>", so a failed comparison names the widget.
    std::string labelText(const char* name)
    {
        auto* l = find<QLabel>(name);
        return l ? l->text().toStdString() : std::string("<no ") + name + ">";
    }
    static std::vector<std::string> strings(const QStringList& list)
    {
        std::vector<std::string> out;
        for (const QString& s : list) {
            out.push_back(s.toStdString());
        }
        return out;
    }

    // Title and message pairs in the order of the stack's toasts(); a label that isn't found
    // becomes an empty string.
    std::vector<std::pair<std::string, std::string>> toastTexts()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (Toast* t : ToastStack::of(&window)->toasts()) {
            auto* title = t->findChild<QLabel*>(QStringLiteral("toastTitle"));
            auto* message = t->findChild<QLabel*>(QStringLiteral("toastMessage"));
            out.emplace_back(title ? title->text().toStdString() : std::string(),
                             message ? message->text().toStdString() : std::string());
        }
        return out;
    }

    void shot(const char* name)
    {
        QTest::qWait(260); // the 200 ms animations settle
        qh::test::saveScreenshot(window, QString::fromLatin1(name));
    }

    // Keeps processing events while it polls, and returns as soon as pred holds. The default 20s
    // is passed on as 20000 ms; false means the time ran out.
    static bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s)
    {
        return QTest::qWaitFor(pred, int(timeout.count()));
    }

    ScriptedPickers* pickers = nullptr;
    QWidget window;
};

} // namespace qh::ui::assets::test
