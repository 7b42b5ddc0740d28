/*
 * Wraps a finished page in a rounded box of fixed size and opens it as a route without the usual
 * shell. The source route prepares the shared upload flow before its page is built and resets it
 * on closing; the thumbnail route touches no shared flow here.
 */
#include "ui/screens/assets/asset_upload_dialog.h"

#include "ui/dialogs/dialog_host.h"
#include "ui/screens/assets/asset_upload_src_upload_dialog_page.h"
#include "ui/screens/assets/asset_upload_thumbnail_upload_dialog_page.h"
#include "ui/theme.h"
#include "upload/asset_upload_controller.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace qh::ui::assets {

AssetUploadDialog::AssetUploadDialog(QWidget* page, QWidget* parent) : QWidget(parent), m_page(page)
{
    setObjectName(QStringLiteral("AssetUploadDialog"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    // Adding the page to the layout makes it a child of the dialog, which then deletes it; m_page
    // does not own it.
    column->addWidget(page, 0, Qt::AlignCenter);
    // Without the shell the route keeps the size the page gives itself.
    column->activate();
    // The size is taken once: a page of 400 by 300 gives 424 by 324 with the margins, and later
    // growth of the page does not widen the box.
    setFixedSize(sizeHint());
}

DialogRoute* AssetUploadDialog::show(QWidget* context, QWidget* page)
{
    DialogOptions options;
    options.shell = false;
    return showDialog(context, new AssetUploadDialog(page), options);
}

void AssetUploadDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(path, theme::color(theme::kDark.background));
}

DialogRoute* openSrcUploadDialog(QWidget* context, core::ProviderContainer& container, std::int64_t composableId,
                                 const model::ComposableVersion& version)
{
    container.read(upload::assetUploadProvider)->initiateForSrcUpdate();
    DialogRoute* route = AssetUploadDialog::show(context,
                                                 new AssetUploadSrcUploadDialogPage(container, composableId, version));
    // With the route as context the handler ends with it. The container is captured by reference
    // and must outlive the route.
    QObject::connect(route, &DialogRoute::closed, route, [&container] {
        container.read(upload::assetUploadProvider)->resetAssetUpload();
    });
    return route;
}

DialogRoute* openThumbnailUploadDialog(QWidget* context, core::ProviderContainer& container,
                                       const model::ComposableVersion& version)
{
    return AssetUploadDialog::show(
        context, new AssetUploadThumbnailUploadDialogPage(container, version, upload::ImageUpdateType::thumbnail));
}

} // namespace qh::ui::assets
