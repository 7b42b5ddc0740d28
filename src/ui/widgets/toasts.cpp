/*
 * Cards of icon, text and close button are built here and handed to the toast stack of the
 * context's window. Each builder looks for the stack first and returns nullptr, with no widget
 * created, when there is none. It then fills a parentless content widget, which the Toast's layout
 * takes over, connects the close button to Toast::dismiss and calls ToastStack::add(). Error
 * toasts get no closing time; the general toast gets one and shows its close button on hover.
 */
#include "ui/widgets/toasts.h"

#include "core/logger.h"
#include "core/redact.h"
#include "ui/platform/system_opener.h"
#include "ui/theme.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/toast_stack.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

QH_LOGGER("toasts");

namespace qh::ui {

namespace {

QLabel* iconLabel(Glyph glyph, QColor color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setPixmap(glyphPixmap(glyph, 24, color, parent->devicePixelRatioF()));
    l->setFixedSize(24, 24);
    l->setAccessibleName(glyph == Glyph::infoOutlined ? QStringLiteral("Information") : QStringLiteral("Error"));
    return l;
}

// The click is left unconnected, since the Toast it must dismiss is created only after its
// content.
QPushButton* closeButton(QWidget* parent)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QStringLiteral("closeToast"));
    b->setAccessibleName(QStringLiteral("Close"));
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(26, 26);
    b->setIcon(QIcon(glyphPixmap(Glyph::close, 18, theme::color(theme::kDark.secondary), parent->devicePixelRatioF())));
    b->setIconSize(QSize(18, 18));
    theme::setLook(b, theme::look::kIconButton);
    return b;
}

QLabel* textLabel(const QString& text, theme::TextStyle style, bool selectable, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    // Plain text keeps markup in a message from being rendered; it appears as typed.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(theme::font(style));
    l->setAccessibleName(text);
    theme::setLook(l, theme::labelLook(style));
    // Long words (ids, paths) must wrap too, or the card would widen.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (selectable) {
        l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    return l;
}

ToastStack* stackFor(QWidget* context, const char* what)
{
    ToastStack* stack = ToastStack::of(context);
    if (!stack) {
        logger.warning(std::string(what) + ": the window has no toast stack");
    }
    return stack;
}

// Builds the toasts of both spawnErrorToast() and showErrorMessageDialog(), which differ only in
// whether the message can be selected.
Toast* errorToast(QWidget* context, const QString& message, const QString& title, bool selectable)
{
    ToastStack* stack = stackFor(context, "error toast");
    if (!stack) {
        return nullptr;
    }
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(iconLabel(Glyph::errorOutlined, theme::errorContainerOrError(), content), 0, Qt::AlignTop);
    auto* col = new QVBoxLayout;
    col->setSpacing(4);
    QLabel* titleLabel = textLabel(core::redactSecrets(title), theme::TextStyle::titleMedium, false, content);
    titleLabel->setObjectName(QStringLiteral("toastTitle"));
    col->addWidget(titleLabel);
    // Redaction runs before the cut: a cut through the middle of a token could leave a piece that
    // redaction no longer recognises.
    QLabel* messageLabel =
        textLabel(cutToastMessage(core::redactSecrets(message)), theme::TextStyle::bodySmall, selectable, content);
    messageLabel->setObjectName(QStringLiteral("toastMessage"));
    col->addWidget(messageLabel);
    row->addLayout(col, 1);
    QPushButton* close = closeButton(content);
    row->addWidget(close, 0, Qt::AlignTop);
    auto* toast = new Toast(*stack, content, std::nullopt, QMargins(16, 16, 16, 16), 8);
    toast->setAccessibleName(titleLabel->text());
    QObject::connect(close, &QPushButton::clicked, toast, &Toast::dismiss);
    stack->add(toast);
    return toast;
}

} // namespace

// Unlike in errorToast(), the message runs below the icon and title at the card's full inner
// width. extraTop adds to the card's own top inset of 16, so 8 puts the title row 24 below the
// card's edge.
Toast* spawnDetailedErrorToast(QWidget* context, const QString& title, const QString& message, int extraTop,
                               std::function<void(QWidget* context)> onButton)
{
    const QString buttonLabel = QStringLiteral("OPEN FULL ERROR");
    ToastStack* stack = stackFor(context, "error toast");
    if (!stack) {
        return nullptr;
    }
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, extraTop, 0, 0);
    col->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(iconLabel(Glyph::errorOutlined, theme::errorContainerOrError(), content));
    QLabel* titleLabel = textLabel(title, theme::TextStyle::titleMedium, false, content);
    titleLabel->setObjectName(QStringLiteral("toastTitle"));
    top->addWidget(titleLabel, 1);
    QPushButton* close = closeButton(content);
    top->addWidget(close);
    col->addLayout(top);
    col->addSpacing(8);
    QLabel* messageLabel =
        textLabel(cutToastMessage(core::redactSecrets(message)), theme::TextStyle::bodySmall, true, content);
    messageLabel->setObjectName(QStringLiteral("toastMessage"));
    col->addWidget(messageLabel);
    if (onButton) {
        col->addSpacing(16);
        auto* button = new QPushButton(buttonLabel, content);
        button->setObjectName(QStringLiteral("openFullError"));
        button->setAccessibleName(buttonLabel);
        theme::setLook(button, theme::look::kMutedTextButton);
        button->setCursor(Qt::PointingHandCursor);
        col->addWidget(button, 0, Qt::AlignLeft);
        // The content widget is the connection's context, so the callback goes when it does; it is
        // also passed along, which lets the callback find the window's stack. The click leaves the
        // toast open.
        QObject::connect(button, &QPushButton::clicked, content,
                         [content, onButton = std::move(onButton)] { onButton(content); });
    }
    // Side insets of 24 without an outer margin give the same inner width as 16 with a margin of
    // 8: in a stack 400 wide, 400 - 48 = 352 and 400 - 16 - 32 = 352.
    auto* toast = new Toast(*stack, content, std::nullopt, QMargins(24, 16, 24, 16), 0);
    toast->setAccessibleName(title);
    QObject::connect(close, &QPushButton::clicked, toast, &Toast::dismiss);
    stack->add(toast);
    return toast;
}

QString cutToastMessage(const QString& message)
{
    if (message.size() <= kToastMessageLimit) {
        return message;
    }
    qsizetype end = kToastMessageLimit;
    // With a pair at indexes 299 and 300, the cut would fall between its halves, so 299 units are
    // kept. A message of exactly 300 units has already been returned whole.
    if (message.at(end - 1).isHighSurrogate()) {
        --end;
    }
    return message.left(end);
}

Toast* spawnGeneralToast(QWidget* context, const QString& text, std::chrono::milliseconds autoCloseDuration)
{
    ToastStack* stack = stackFor(context, "general toast");
    if (!stack) {
        return nullptr;
    }
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(iconLabel(Glyph::infoOutlined, theme::color(theme::kDark.secondary), content));
    QLabel* label = textLabel(core::redactSecrets(text), theme::TextStyle::bodySmall, false, content);
    label->setObjectName(QStringLiteral("toastMessage"));
    row->addWidget(label, 1);
    QPushButton* close = closeButton(content);
    row->addWidget(close);

    // The close button shows only while the pointer is over the toast.
    auto* effect = new QGraphicsOpacityEffect(close);
    effect->setOpacity(0.0);
    close->setGraphicsEffect(effect);
    // Transparency is not enough: a button at opacity 0 would still take clicks and focus.
    close->setEnabled(false);
    auto* fade = new QVariantAnimation(close);
    fade->setDuration(180);
    QObject::connect(fade, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& v) { effect->setOpacity(v.toReal()); });

    auto* toast = new Toast(*stack, content, autoCloseDuration, QMargins(16, 16, 16, 16), 8);
    toast->setAccessibleName(label->text());
    QObject::connect(close, &QPushButton::clicked, toast, &Toast::dismiss);
    // Each change starts from the present opacity, so a pointer that leaves when the button is at
    // 0.5 fades it from 0.5 to 0 without a flash. The close button is the connection's context and
    // owns the effect and the animation, so the handler is cut off with them.
    QObject::connect(toast, &Toast::hoverChanged, close, [close, effect, fade](bool hovered) {
        fade->stop();
        fade->setStartValue(effect->opacity());
        fade->setEndValue(hovered ? 1.0 : 0.0);
        fade->start();
        close->setEnabled(hovered);
    });
    stack->add(toast);
    return toast;
}

Toast* spawnErrorToast(QWidget* context, const QString& message, const QString& title)
{
    return errorToast(context, message, title, false);
}

// Despite its name this opens no dialog and blocks nothing: it returns as soon as the toast is on
// the stack.
Toast* showErrorMessageDialog(QWidget* context, const QString& message, const QString& title)
{
    return errorToast(context, message, title, true);
}

Toast* showProviderErrorMessageDialog(QWidget* context, const QString& message, const std::optional<QString>& filePath)
{
    // Without a path this stays empty, and spawnDetailedErrorToast() then leaves the button out.
    std::function<void(QWidget*)> open;
    if (filePath) {
        // The path is copied because the click comes after this call has returned. The opener is
        // read only then, through the stack's container, since this function is given no container
        // itself.
        open = [path = *filePath](QWidget* from) {
            ToastStack* stack = ToastStack::of(from);
            if (!stack) {
                return;
            }
            if (!stack->container().read(systemOpenerProvider)->openLocalPath(path)) {
                logger.warning("no handler opened the plugin log");
            }
        };
    }
    return spawnDetailedErrorToast(context, QStringLiteral("Plugin Error"), message, 0, std::move(open));
}

} // namespace qh::ui
