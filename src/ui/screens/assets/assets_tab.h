#pragma once
// The main window's My Uploads page. It lives as long as the window, so the
// grid keeps its pages and scroll position while another tab is shown.

#include "core/provider.h"

#include <QWidget>

namespace qh::ui::assets {

class AssetExplore;

class AssetsTab final : public QWidget {
    Q_OBJECT
public:
    explicit AssetsTab(core::ProviderContainer& container, QWidget* parent = nullptr);

    AssetExplore& explore() const { return *m_explore; }

private:
    AssetExplore* m_explore;
};

} // namespace qh::ui::assets
