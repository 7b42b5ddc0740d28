#include "ui/platform/file_pickers.h"

#include "ui/widgets/alive_guard.h"

#include <QCoroSignal>
#include <QFileDialog>

namespace qh::ui {

namespace {

QCoro::Task<std::optional<QString>> run(QFileDialog* dialog)
{
    // Not deleted on close: the awaited signal resumes through a queued call,
    // after a deferred delete posted by the close would already have taken
    // the dialog and the user's choice with it. Its window may still take it.
    const core::AliveGuard alive = aliveGuard(dialog);
    dialog->open();
    const auto result = co_await qCoro(dialog, &QFileDialog::finished);
    if (!alive) {
        co_return std::nullopt;
    }
    dialog->deleteLater();
    const QStringList chosen = dialog->selectedFiles();
    if (result != QDialog::Accepted || chosen.isEmpty()) {
        co_return std::nullopt;
    }
    co_return chosen.constFirst();
}

} // namespace

QCoro::Task<std::optional<QString>> QtFilePickers::pickFile(QWidget* context, QString title, QStringList extensions)
{
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (!extensions.isEmpty()) {
        QStringList patterns;
        for (const QString& e : extensions) {
            patterns << QStringLiteral("*.") + e;
        }
        dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    co_return co_await run(dialog);
}

QCoro::Task<std::optional<QString>> QtFilePickers::pickFolder(QWidget* context, QString title)
{
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    co_return co_await run(dialog);
}

} // namespace qh::ui
