#pragma once
// The full page of one render, pushed on the Scenes tab's stack by a render
// card: its media on black, as large as the page allows at the render's
// aspect ratio, with a back button. A still shows its optimised image (the
// feed thumbnail until it has loaded) and zooms; a video plays its stream on
// the shared player with controls. The page asks for the render's latest
// state when it opens. It opens with the feed thumbnail flying from a
// square to the render's shape.

#include "core/provider.h"
#include "media/render_state.h"
#include "model/render.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace qh::media {
class RenderStateController;
}

namespace qh::ui {

class TakeDisplay;

// The small activity indicator at the bottom right of an image that loads.
class ImageLoading final : public QWidget {
    Q_OBJECT
public:
    explicit ImageLoading(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_indicator;
};

// The render's media in a centred box of the peek's aspect ratio.
class RenderPage final : public QWidget {
    Q_OBJECT
public:
    RenderPage(core::ProviderContainer& container, model::RenderPeek peek, QWidget* parent = nullptr);
    ~RenderPage() override;

    // The box the media fills.
    QRect mediaRect() const;
    // The media or the error on show; none while the other one shows.
    TakeDisplay* display() const;
    QLabel* errorLabel() const;

private:
    void show(const media::RenderState& state);
    QWidget* page(const std::function<QWidget*(QWidget*)>& content, bool fittedToMedia);

    core::ProviderContainer& m_container;
    model::RenderPeek m_peek;
    core::Watch<media::RenderStateController> m_holder;
    // One page per kind of content, each made the first time it shows and
    // kept: the feed thumbnail while the render loads, the error, and the
    // synced media (made again only when the render's kinds of media change,
    // not on every re-signed URL).
    QStackedWidget* m_pages;
    QWidget* m_waitingPage = nullptr;
    TakeDisplay* m_waiting = nullptr;
    QWidget* m_errorPage = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_syncedPage = nullptr;
    TakeDisplay* m_synced = nullptr;
    std::string m_syncedKinds;
};

// The opening flight: the feed thumbnail in a box whose aspect ratio moves
// from 1 to the render's along an ease-in-out curve, over the page.
class RenderOpenTransition final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 300;

    RenderOpenTransition(QImage thumbnail, double aspectRatio, std::function<QRect()> target, QWidget* parent);
    qreal progress() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_thumbnail;
    double m_aspect;
    std::function<QRect()> m_target;
    QVariantAnimation* m_animation;
    qreal m_progress = 0;
};

class RenderDetail final : public QWidget {
    Q_OBJECT
public:
    // `onBack` removes the page from its stack.
    RenderDetail(core::ProviderContainer& container, model::RenderPeek peek, std::function<void(QWidget*)> onBack,
                 QWidget* parent = nullptr);
    ~RenderDetail() override;

    RenderPage* page() const { return m_page; }
    QPushButton* backButton() const { return m_back; }
    RenderOpenTransition* transition() const { return m_transition.data(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    RenderPage* m_page;
    QPushButton* m_back;
    QPointer<RenderOpenTransition> m_transition;
};

} // namespace qh::ui
