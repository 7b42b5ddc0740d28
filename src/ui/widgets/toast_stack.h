#pragma once
// The one column of toasts of a window: an overlay child of the root window
// at the configured corner, above the dialogs. Information toasts close by
// themselves after their duration, paused while the pointer is over them
// (time from the clock provider); error toasts stay until closed.

#include "core/date_time.h"
#include "core/provider.h"
#include "core/state_holder.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QVariantAnimation;
class QVBoxLayout;

namespace qh::core {
class Clock;
}

namespace qh::ui {

struct ToastPlacement {
    Qt::Corner corner = Qt::BottomRightCorner;
    int width = 400;
    std::chrono::milliseconds showDuration{500};
    std::chrono::milliseconds hideDuration{500};
    int margin = 0;
};

class ToastStack;

class Toast : public QWidget {
    Q_OBJECT
public:
    // `content` is the card's inside; the card draws the surface and radius.
    Toast(ToastStack& stack, QWidget* content, std::optional<std::chrono::milliseconds> autoClose,
          QMargins cardInset, int outerMargin);
    ~Toast() override;

    // Starts the exit; the toast leaves the stack when it has faded out.
    void dismiss();
    bool isDismissed() const { return m_dismissed; }
    bool isPaused() const { return m_paused; }
    bool hasAutoClose() const { return m_autoClose.has_value(); }
    // Time left before the toast closes by itself (the full duration while
    // the timer is paused at the start).
    std::chrono::milliseconds remaining() const;

Q_SIGNALS:
    void dismissed();
    void hoverChanged(bool hovered);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class ToastStack;
    void runTimer();
    void pauseTimer();
    static QCoro::Task<void> closeWhenDue(Toast* self, core::AliveGuard alive, std::shared_ptr<core::Clock> clock,
                                          std::uint64_t generation, std::chrono::milliseconds wait);

    ToastStack& m_stack;
    std::shared_ptr<core::Clock> m_clock;
    std::optional<std::chrono::milliseconds> m_autoClose;
    std::chrono::microseconds m_remaining{0};
    std::optional<core::Instant> m_runningSince;
    std::uint64_t m_generation = 0;
    bool m_paused = false;
    bool m_dismissed = false;
    QWidget* m_card;
    QGraphicsOpacityEffect* m_opacity;
    QVariantAnimation* m_fade;
};

class ToastStack : public QWidget {
    Q_OBJECT
public:
    ToastStack(QWidget* window, core::ProviderContainer& container, ToastPlacement placement);

    // The stack of a widget's window, or nullptr.
    static ToastStack* of(const QWidget* context);

    core::ProviderContainer& container() const { return m_container; }
    const ToastPlacement& placement() const { return m_placement; }
    // Adds a toast at the corner end of the column and shows it.
    void add(Toast* toast);
    // Toasts on screen that are not leaving, oldest first.
    std::vector<Toast*> toasts() const;
    // Takes every toast away at once, those still fading out included, with
    // no exit animation: what they said belongs to an account that has gone.
    void clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class Toast;
    void remove(Toast* toast);
    void place();

    core::ProviderContainer& m_container;
    ToastPlacement m_placement;
    QVBoxLayout* m_column;
};

} // namespace qh::ui
