/*
 * Lays out a fixed-height row with a title, a search field and, in the uploads mode, a button for
 * a new asset. Enter hands the field's text to the shared search state, looked up through the
 * provider container at that moment, while the button runs the callback given at construction. The
 * container is held by reference and must outlive the widget.
 */
#include "ui/screens/assets/asset_explore_header.h"

#include "core/logger.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

QH_LOGGER("asset_explore_header");

namespace qh::ui::assets {

namespace {

// The header's filled button, its text in the theme's onBackground colour.
QPushButton* filledButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setFixedHeight(30);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(theme::font(theme::TextStyle::labelLarge));
    theme::setLook(button, theme::look::kSmallFilledButton);
    // The button is both sender and context, so the connection and the callback moved into it end
    // with the button. An empty callback leaves a button that can be pressed without effect.
    QObject::connect(button, &QPushButton::clicked, button, [onPressed = std::move(onPressed)] {
        if (onPressed) {
            onPressed();
        }
    });
    return button;
}

} // namespace

AssetExploreHeader::AssetExploreHeader(core::ProviderContainer& container, SelectedAssetExploreTab mode,
                                       std::function<void()> onNewAsset, QWidget* parent)
    : QWidget(parent), m_container(container)
{
    logger.fine("Building AssetExploreHeader");
    setObjectName(QStringLiteral("AssetExploreHeader"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("My Uploads"), this);
    title->setObjectName(QStringLiteral("assetExploreTitle"));
    title->setFont(theme::font(theme::TextStyle::titleLarge));
    theme::setLook(title, theme::look::kTitleLabel);
    row->addWidget(title);
    row->addStretch(1);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("assetSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setFixedSize(240, 30);
    m_search->setFont(theme::font(theme::TextStyle::bodyMedium));
    theme::setLook(m_search, theme::look::kSearchField);
    // Enter on an empty field submits an empty string as well; no length is checked here.
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        // The field keeps its text; only a submitted text changes the grid.
        m_container.read(assetSearchStateProvider)->submit(m_search->text().toStdString());
    });
    row->addWidget(m_search);

    // In any other mode m_newAsset stays null and onNewAsset is dropped unused, so a user of
    // newAssetButton() has to check for null.
    if (mode == SelectedAssetExploreTab::myUploads) {
        m_newAsset = filledButton(QStringLiteral("New Asset"), std::move(onNewAsset), this);
        m_newAsset->setObjectName(QStringLiteral("newAssetButton"));
        row->addWidget(m_newAsset);
    }
}

} // namespace qh::ui::assets
