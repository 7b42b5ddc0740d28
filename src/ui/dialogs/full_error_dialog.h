#pragma once
// The whole text of an error: the message, the cleaned stack trace when there
// is one, "Cancel" and "Copy to Clipboard" (which closes this dialog and opens
// the consent dialog for the details).

#include <QString>

#include <optional>

class QWidget;

namespace qh::ui {

class DialogRoute;
class Toast;

// The four lines the copy action hands on: uid text, title, message, and the
// cleaned stack trace or "< NO STACK TRACE >".
QString fullErrorCopyText(const QString& message, const QString& uidText, const std::optional<QString>& stackTrace,
                          const QString& title);

DialogRoute* showFullErrorDialog(QWidget* context, const QString& message, const QString& uidText,
                                 const std::optional<QString>& stackTrace, const QString& title);

// The toast "Asset Build Failed"; "OPEN FULL ERROR" opens the full error
// dialog when a stack trace is given.
Toast* assetErrorQuorvelToast(QWidget* context, const QString& message, const QString& idText,
                              const std::optional<QString>& stackTrace = std::nullopt);

} // namespace qh::ui
