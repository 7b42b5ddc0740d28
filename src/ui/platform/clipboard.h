#pragma once
// The system clipboard as the views use it: plain text only. Every write
// passes through core::redactSecrets, so no URL query, token or e-mail reaches
// the clipboard by accident; writeSecret is the one deliberate exception (the
// developer tab's "Copy Token").

#include "core/provider.h"

#include <QCoroTask>
#include <QString>

namespace qh::ui {

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // Completes once the text is on the clipboard.
    QCoro::Task<void> writeText(const QString& text);
    // Writes the text unredacted. Only for a secret the user asked to copy.
    QCoro::Task<void> writeSecret(const QString& secret);

protected:
    virtual QCoro::Task<void> writePlainText(QString text) = 0;
};

// QGuiApplication's clipboard.
class SystemClipboard final : public Clipboard {
protected:
    QCoro::Task<void> writePlainText(QString text) override;
};

inline const core::Provider<Clipboard> clipboardProvider{
    "clipboardProvider", core::Lifetime::keepAlive, [](core::Ref&) { return std::make_unique<SystemClipboard>(); }};

} // namespace qh::ui
