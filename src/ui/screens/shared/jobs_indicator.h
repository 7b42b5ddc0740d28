#pragma once
// The two indicators that open the end drawer: the number of Blender add-on
// connections and the number of running cloud jobs. A tap asks the jobs
// tracker to refresh and then opens the matching column.

#include "bridge/plugin_controller.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "media/processing_take_state_controller.h"

#include <QAbstractButton>

#include <cstddef>
#include <optional>

class QVariantAnimation;

namespace qh::ui {

class GlowingProgressSpinner;

// True while a jobs indicator shows its "processing" look after the count
// went up; shared by every jobs indicator on screen.
class ShowProcessingTakesHolder : public core::StateHolder<bool> {
    Q_OBJECT
public:
    ShowProcessingTakesHolder() : StateHolder(false) {}
    void set(bool on) { setState(on); }
};
extern const core::Provider<ShowProcessingTakesHolder> showProcessingTakesProvider;

// How long the processing look lasts after an increase.
inline constexpr std::chrono::seconds kProcessingLookDuration{5};

class JobsIndicator : public QAbstractButton {
    Q_OBJECT
public:
    explicit JobsIndicator(core::ProviderContainer& container, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {26, 26}; }

    std::size_t count() const { return m_count; }
    // The dark circle with the spinner, rather than the cloud and its badge.
    bool showsProcessingLook() const;
    GlowingProgressSpinner* spinner() const { return m_spinner; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onTracker(const media::ProcessingJobState& state);
    void updateLook();
    static QCoro::Task<void> clearLater(core::AliveGuard alive, std::shared_ptr<ShowProcessingTakesHolder> flag,
                                        std::shared_ptr<core::Clock> clock);

    core::ProviderContainer& m_container;
    std::size_t m_count = 0;
    std::optional<media::ProcessingJobState> m_last;
    bool m_processingLook = false;
    qreal m_fade = 1.0; // share of the current look in the cross-fade
    QVariantAnimation* m_crossFade;
    GlowingProgressSpinner* m_spinner;
    core::Watch<media::ProcessingTakeStateController> m_tracker;
    core::Watch<ShowProcessingTakesHolder> m_flag;
};

class SoftwareConnectionsIndicator : public QAbstractButton {
    Q_OBJECT
public:
    explicit SoftwareConnectionsIndicator(core::ProviderContainer& container, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    std::size_t count() const { return m_count; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onPlugin(const bridge::PluginState& state);

    core::ProviderContainer& m_container;
    std::size_t m_count = 0;
    core::Watch<bridge::PluginController> m_plugin;
};

} // namespace qh::ui
