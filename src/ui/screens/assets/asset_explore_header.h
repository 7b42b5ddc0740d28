#pragma once
// The bar above the asset grid (72 high): the title at the left, the search
// field and the "New Asset" button at the right. The search is submitted with
// Enter only; typing alone changes nothing.

#include "core/provider.h"
#include "ui/screens/assets/asset_explore_grid.h"

#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace qh::ui::assets {

class AssetExploreHeader final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 72;

    AssetExploreHeader(core::ProviderContainer& container, SelectedAssetExploreTab mode,
                       std::function<void()> onNewAsset, QWidget* parent = nullptr);

    QLineEdit* search() const { return m_search; }
    QPushButton* newAssetButton() const { return m_newAsset; }

private:
    core::ProviderContainer& m_container;
    QLineEdit* m_search;
    QPushButton* m_newAsset = nullptr;
};

} // namespace qh::ui::assets
