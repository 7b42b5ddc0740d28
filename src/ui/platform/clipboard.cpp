/*
 * Both public writes end in the virtual writePlainText, writeText after redaction, and the system
 * version sets the text before its coroutine ends.
 */
#include "ui/platform/clipboard.h"

#include "core/redact.h"

#include <QClipboard>
#include <QGuiApplication>

namespace qh::ui {

QCoro::Task<void> Clipboard::writeText(const QString& text)
{
    return writePlainText(core::redactSecrets(text));
}

QCoro::Task<void> Clipboard::writeSecret(const QString& secret)
{
    return writePlainText(secret);
}

QCoro::Task<void> SystemClipboard::writePlainText(QString text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    co_return;
}

} // namespace qh::ui
