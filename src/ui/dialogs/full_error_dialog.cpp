/*
 * Shows an error's message and optional stack trace as selectable text, in a box that grows with
 * the text up to a limit and scrolls beyond it. The page does its work in the constructor: it
 * fills the labels, measures them, fixes the sizes and prepares the text to copy before a button
 * can be pressed. Copying closes the page and hands that text to the next dialog. The toast
 * function is another way in, opening the same page from its action.
 */
#include "ui/dialogs/full_error_dialog.h"

#include "core/redact.h"
#include "core/text.h"
#include "ui/dialogs/copy_error_details_dialog.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/dialog_page.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/toasts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>

namespace qh::ui {

namespace {

constexpr int kContentWidth = 450;
// The box follows the text up to this height: text 300 high gets a box of 300, text 900 high a box
// of 420 that scrolls.
constexpr int kMaxContentHeight = 420;

// Used for the label and for the copied text, so both show the trace after the same cleaning.
QString sanitized(const QString& trace)
{
    return QString::fromStdString(core::text::toStackTraceSanitized(trace.toStdString()));
}

class FullErrorPage : public DialogPage {
public:
    FullErrorPage(const QString& message, const QString& uidText, const std::optional<QString>& stackTrace,
                  const QString& title)
    {
        setObjectName(QStringLiteral("FullErrorPage"));
        setFixedWidth(kContentWidth + 40);
        addTitle(title);

        auto* content = new QWidget;
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(10);
        auto* messageLabel = new QLabel(core::redactSecrets(message));
        messageLabel->setObjectName(QStringLiteral("fullErrorMessage"));
        messageLabel->setTextFormat(Qt::PlainText);
        messageLabel->setWordWrap(true);
        messageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        messageLabel->setFont(theme::font(theme::TextStyle::titleMedium));
        messageLabel->setAccessibleName(QStringLiteral("Error message"));
        theme::setLook(messageLabel, theme::look::kMessageBoxLabel);
        // Ignored drops the label's own width hint, so a long path with no break point cannot push
        // the content past its fixed width.
        messageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        col->addWidget(messageLabel);
        if (stackTrace) {
            auto* traceLabel = new QLabel(core::redactSecrets(sanitized(*stackTrace)));
            traceLabel->setObjectName(QStringLiteral("fullErrorStackTrace"));
            traceLabel->setTextFormat(Qt::PlainText);
            traceLabel->setWordWrap(true);
            traceLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            traceLabel->setFont(theme::monospaceFont(theme::TextStyle::labelSmall));
            traceLabel->setAccessibleName(QStringLiteral("Stack trace"));
            theme::setLook(traceLabel, theme::look::kDimmedLabel);
            traceLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            col->addWidget(traceLabel);
        }
        // Wrapped labels grow taller as they get narrower, so the height must be asked for a given
        // width. The plain size hint serves a layout whose height does not depend on width.
        auto heightAt = [&](int w) { return col->hasHeightForWidth() ? col->heightForWidth(w) : content->sizeHint().height(); };
        // A text too tall for the window scrolls; the bar gets its own room.
        const int width = heightAt(kContentWidth) > kMaxContentHeight ? kContentWidth - 12 : kContentWidth;
        content->setFixedWidth(width);
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("fullErrorContent"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(content);
        theme::setLook(scroll, theme::look::kClearScroll);
        // Measured again at the final width, because the 12 given up to the bar can wrap the text
        // onto more lines. Text 500 high at 450 is laid out at 438 and may need more than 500.
        content->setFixedHeight(heightAt(width));
        scroll->setFixedSize(kContentWidth, std::min(content->height(), kMaxContentHeight));
        column()->addWidget(scroll);

        const QString copyText = fullErrorCopyText(message, uidText, stackTrace, title);
        QHBoxLayout* row = addButtonRow();
        row->addWidget(new DialogCancelButton(QStringLiteral("Cancel"), [this] { closeRoute(); }, this));
        row->addWidget(new DialogButton(
            QStringLiteral("Copy to Clipboard"),
            [this, copyText] {
                // Read before the route closes, since the next dialog needs the window as its
                // context and the page may no longer sit in it afterwards.
                QWidget* window = this->window();
                closeRoute();
                CopyErrorDetailsDialog::show(window, copyText, QStringLiteral("Error"));
            },
            this));
    }
};

} // namespace

QString fullErrorCopyText(const QString& message, const QString& uidText, const std::optional<QString>& stackTrace,
                          const QString& title)
{
    // A trace that is present but empty still counts as a trace; the placeholder stands for an
    // absent one.
    const QString trace = stackTrace ? sanitized(*stackTrace) : QStringLiteral("< NO STACK TRACE >");
    return QStringList{uidText, title, message, trace}.join(QLatin1Char('\n'));
}

DialogRoute* showFullErrorDialog(QWidget* context, const QString& message, const QString& uidText,
                                 const std::optional<QString>& stackTrace, const QString& title)
{
    return showDialog(context, new FullErrorPage(message, uidText, stackTrace, title));
}

Toast* assetErrorQuorvelToast(QWidget* context, const QString& message, const QString& idText,
                              const std::optional<QString>& stackTrace)
{
    // Stays an empty function without a trace, which tells the toast there is nothing to open.
    std::function<void(QWidget*)> open;
    if (stackTrace) {
        // The strings are captured by value, because the press comes after this function's
        // reference parameters are gone.
        open = [message, idText, trace = *stackTrace](QWidget* from) {
            showFullErrorDialog(from, message, idText, trace, QStringLiteral("Asset Build Failed"));
        };
    }
    return spawnDetailedErrorToast(context, QStringLiteral("Asset Build Failed"), message, 12, std::move(open));
}

} // namespace qh::ui
