#pragma once
// The explorer of the user's uploads: the header above the grid. "New Asset"
// puts the source-version flow into waiting, pushes the New Asset page over
// the window and, after a creation, resets the form and refreshes the grid a
// second later.

#include "core/provider.h"
#include "ui/screens/assets/asset_explore_grid.h"

#include <QPointer>
#include <QWidget>

namespace qh::ui::assets {

class AssetExploreGrid;
class AssetExploreHeader;
class AssetUploadNewAssetPage;

class AssetExplore final : public QWidget {
    Q_OBJECT
public:
    explicit AssetExplore(core::ProviderContainer& container, QWidget* parent = nullptr);
    ~AssetExplore() override;

    AssetExploreHeader& header() const { return *m_header; }
    AssetExploreGrid& grid() const { return *m_grid; }
    // The New Asset page while it is open.
    AssetUploadNewAssetPage* newAssetPage() const;

    void startNewAsset();

private:
    core::ProviderContainer& m_container;
    core::Watch<SelectedAssetExploreTabHolder> m_mode;
    // Held while the explorer lives, so the submitted search outlasts the grid's feeds.
    core::Watch<AssetSearchHolder> m_search;
    AssetExploreHeader* m_header;
    AssetExploreGrid* m_grid;
    QPointer<AssetUploadNewAssetPage> m_page;
};

} // namespace qh::ui::assets
