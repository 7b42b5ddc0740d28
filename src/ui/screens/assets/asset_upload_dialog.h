#pragma once
// The dialog in which the asset card shows the source-version page or the
// thumbnail page: the page centred with a margin of 12 on a box in the
// background colour with rounded corners.

#include "core/provider.h"
#include "model/composable_version.h"

#include <QWidget>

#include <cstdint>

namespace qh::ui {
class DialogRoute;
}

namespace qh::ui::assets {

class AssetUploadDialog : public QWidget {
    Q_OBJECT
public:
    explicit AssetUploadDialog(QWidget* page, QWidget* parent = nullptr);
    QWidget* page() const { return m_page; }

    // Opens the dialog with `page` as a modal route over the context's window.
    static DialogRoute* show(QWidget* context, QWidget* page);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_page;
};

// The "Source file" entry of the card: prepares the app-wide source-version
// flow, shows its page and resets the flow as soon as the dialog closes, so a
// step still waiting finds nothing to act on.
DialogRoute* openSrcUploadDialog(QWidget* context, core::ProviderContainer& container, std::int64_t composableId,
                                 const model::ComposableVersion& version);
// The "Thumbnail" entry: the page's flow starts fresh with the page.
DialogRoute* openThumbnailUploadDialog(QWidget* context, core::ProviderContainer& container,
                                       const model::ComposableVersion& version);

} // namespace qh::ui::assets
