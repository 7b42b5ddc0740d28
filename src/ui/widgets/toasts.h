#pragma once
// The toasts of the app (the asset build toast, whose button opens the full
// error dialog, is beside that dialog). Each shows its texts through
// core::redactSecrets (no URL query, token or e-mail reaches the screen) and
// cuts messages to their first 300 UTF-16 units. Each returns the toast it
// showed, or nullptr when the context's window has no toast stack.

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

namespace qh::ui {

class Toast;

inline constexpr int kToastMessageLimit = 300;

// The first 300 UTF-16 units of a message, one fewer when the 300th would be
// the first half of a surrogate pair (a lone surrogate is invalid text).
QString cutToastMessage(const QString& message);

// An information toast that closes itself after `autoCloseDuration`; the
// pointer over it pauses the time.
Toast* spawnGeneralToast(QWidget* context, const QString& text,
                         std::chrono::milliseconds autoCloseDuration = std::chrono::seconds(3));
// An error toast that stays until closed.
Toast* spawnErrorToast(QWidget* context, const QString& message, const QString& title);
// The app-wide error toast: as spawnErrorToast, with a selectable message.
Toast* showErrorMessageDialog(QWidget* context, const QString& message, const QString& title);
// "Plugin Error": a Blender run ended with an error; "OPEN FULL ERROR" opens
// its kept log with the system's handler when a path is given.
Toast* showProviderErrorMessageDialog(QWidget* context, const QString& message,
                                      const std::optional<QString>& filePath = std::nullopt);
// The error toast of the plugin and asset failures: the title row, the
// selectable message `extraTop` below the card's top, and "OPEN FULL ERROR"
// when `openFullError` is given (it gets the toast's content as context).
Toast* spawnDetailedErrorToast(QWidget* context, const QString& title, const QString& message, int extraTop,
                               std::function<void(QWidget* context)> openFullError);

} // namespace qh::ui
