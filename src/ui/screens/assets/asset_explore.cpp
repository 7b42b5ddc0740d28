/*
 * Lays out the explorer and runs one New Asset page at a time. startNewAsset prepares the shared
 * upload controller, pushes the page and leaves the rest to the page's closed signal, whose result
 * decides what happens to the form. Whatever the result, control ends in the grid's appeared().
 */
#include "ui/screens/assets/asset_explore.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/screens/assets/asset_explore_header.h"
#include "ui/screens/assets/asset_upload_new_asset_page.h"
#include "upload/asset_upload_controller.h"

#include <QVBoxLayout>

QH_LOGGER("asset_explore");

namespace qh::ui::assets {

AssetExplore::AssetExplore(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container)
{
    logger.fine("Building AssetExplore");
    setObjectName(QStringLiteral("AssetExplore"));
    // Watched before the header is built, which takes the mode's current state.
    m_mode = container.watch(selectedAssetExploreTabProvider);
    m_search = container.watch(assetSearchStateProvider);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new AssetExploreHeader(
        container, m_mode->state(), [this] { startNewAsset(); }, this);
    column->addWidget(m_header);
    m_grid = new AssetExploreGrid(container, this);
    column->addWidget(m_grid, 1);
}

AssetExplore::~AssetExplore() = default;

AssetUploadNewAssetPage* AssetExplore::newAssetPage() const
{
    return m_page.data();
}

void AssetExplore::startNewAsset()
{
    // m_page clears itself when the page is destroyed, so a second click while the page exists
    // does nothing.
    if (m_page) {
        return;
    }
    m_container.read(upload::assetUploadProvider)->initiateForSrcUpdate();
    auto* page = AssetUploadNewAssetPage::push(this, m_container);
    m_page = page;
    QPointer<AssetUploadNewAssetPage> guard(page);
    connect(page, &AssetUploadNewAssetPage::closed, this, [this, guard](const QVariant& result) {
        upload::AssetUploadDialogController* form = guard ? guard->form() : nullptr;
        // A "created" result counts while the form still holds the created composable, which is
        // checked before resetState(). Any other result, a null one included, just resets the
        // form.
        if (result.toString() == QStringLiteral("created")) {
            if (form != nullptr && form->state().composableCreationState.is<upload::CreatedComposable>()) {
                form->resetState();
                core::spawn(m_grid->refreshAfterCreation(), "refresh after a creation", logger);
            }
        } else if (form != nullptr) {
            form->resetState();
        }
        // The page covered the grid: it is in sight again.
        m_grid->appeared();
    });
}

} // namespace qh::ui::assets
