#pragma once
// The end drawer: a 420-wide panel on the surface colour that slides in from
// the right edge over the page, with a scrim beside it. It closes on a click
// beside it and on Escape; its content follows the end-tab mode, also while
// it is open.

#include "core/provider.h"
#include "ui/screens/dozizeri/dozizeri.h"

#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace qh::ui {

class EndDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;

    EndDrawer(core::ProviderContainer& container, QWidget* parent);

    void open();
    void close();
    bool isOpen() const { return m_open; }
    // The column shown now, or null for no mode.
    QWidget* content() const { return m_content; }
    QWidget* panel() const { return m_panel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showMode(const std::optional<EndTabMode>& mode);
    void place();

    core::ProviderContainer& m_container;
    QWidget* m_panel;
    QWidget* m_content = nullptr;
    std::optional<EndTabMode> m_mode;
    bool m_open = false;
    qreal m_progress = 0.0;
    QVariantAnimation* m_slide;
    core::Watch<EndTabModeHolder> m_modeWatch;
};

} // namespace qh::ui
