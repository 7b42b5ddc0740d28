#pragma once
// The bar at the top of a scene detail: the back button, the scene's name and
// the main window's three status indicators.

#include "core/provider.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace qh::ui {

class SceneDetailHeader final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 72;
    SceneDetailHeader(core::ProviderContainer& container, const QString& name, std::function<void()> onBack,
                      QWidget* parent = nullptr);

    QToolButton* backButton() const { return m_back; }
    QString name() const;
    void setName(const QString& name);

private:
    QToolButton* m_back;
    QLabel* m_name;
};

} // namespace qh::ui
