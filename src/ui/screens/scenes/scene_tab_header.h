#pragma once
// The title bar of the scene list, ending with the main window's three
// status indicators.

#include "core/provider.h"

#include <QWidget>

namespace qh::ui {

class SceneTabHeader final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 72;
    SceneTabHeader(core::ProviderContainer& container, QWidget* parent = nullptr);
};

} // namespace qh::ui
