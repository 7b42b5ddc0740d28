/*
 * Shows up to three cards for the files of a Blender scene version, each able to open its file or
 * the folder around it. SceneFilesView watches two sources, the version's state and the look-up of
 * its folder, and a change in either runs apply, which decides which cards are visible and gives
 * them their paths through setFile. A card keeps its path for later presses; without one it is
 * faded and its buttons do nothing. Both watches are keyed by the version id, so a new id has to
 * come in through setVersionId, which renews them.
 */
#include "ui/screens/scenes/scene_files_view.h"

#include "core/files/content_names.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "model/composable_type.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/platform/system_opener.h"
#include "ui/theme.h"
#include "ui/widgets/toasts.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

QH_LOGGER("scene_files_view");

namespace qh::ui {

namespace fs = std::filesystem;

// --- SceneFileCard

SceneFileCard::SceneFileCard(core::ProviderContainer& container, const QString& title, const QString& description,
                             QWidget* parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("SceneFileCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setFont(theme::font(theme::TextStyle::titleSmall));
    auto* desc = new QLabel(description, this);
    desc->setFont(theme::font(theme::TextStyle::bodySmall));
    QPalette dim = desc->palette();
    // 128 of 255 is about half opacity, which sets the description back from the title.
    dim.setColor(QPalette::WindowText, theme::withOpacity(theme::color(theme::Roles::label), 128.0 / 255.0));
    desc->setPalette(dim);
    text->addWidget(m_title);
    text->addWidget(desc);
    row->addLayout(text, 1);

    auto button = [&](const QString& label) {
        auto* b = new QPushButton(label, this);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        theme::setLook(b, theme::look::kSubtleButton);
        return b;
    };
    m_open = button(QStringLiteral("Open"));
    m_openFolder = button(QStringLiteral("Open in Folder"));
    row->addWidget(m_open);
    row->addSpacing(8);
    row->addWidget(m_openFolder);

    // The tooltip must still show on an inactive card, so input is ignored
    // by the buttons' actions rather than by disabling the buttons.
    m_fade = new QGraphicsOpacityEffect(this);
    // The effect is on from the start, so a card looks inactive until setFile hands it a path. The
    // widget takes ownership of the effect.
    m_fade->setOpacity(0.5);
    setGraphicsEffect(m_fade);
    // The path is read at the press, not captured here, so a press after setFile opens the new
    // file.
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (!m_file) {
            return;
        }
        const QString path = core::toQString(*m_file);
        if (!m_container.read(systemOpenerProvider)->openLocalPath(path)) {
            showErrorMessageDialog(
                this, QStringLiteral("Unable to open file ") + path, QStringLiteral("Error opening file"));
        }
    });
    connect(m_openFolder, &QPushButton::clicked, this, [this] {
        if (!m_file) {
            return;
        }
        // Opens the directory that directly holds the file, which need not be the scene folder
        // itself.
        const QString path = core::toQString(m_file->parent_path());
        if (!m_container.read(systemOpenerProvider)->openLocalPath(path)) {
            showErrorMessageDialog(
                this, QStringLiteral("Unable to open folder ") + path, QStringLiteral("Error opening folder"));
        }
    });
}

// File and warning are independent. When the folder exists but a path could not be worked out, the
// card gets neither: it is faded and has no tooltip.
void SceneFileCard::setFile(const std::optional<QString>& warning, const std::optional<fs::path>& file)
{
    m_file = file;
    m_fade->setEnabled(!m_file.has_value());
    // A missing warning becomes an empty string, which removes the tooltip left by an earlier
    // call.
    const QString tip = warning.value_or(QString());
    for (QPushButton* b : {m_open, m_openFolder}) {
        if (b->toolTip() != tip) {
            b->setToolTip(tip);
        }
    }
}

QString SceneFileCard::title() const
{
    return m_title->text();
}

void SceneFileCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), theme::borderRadius, theme::borderRadius);
    p.fillPath(box, theme::color(theme::SketchColors::cardBackground2));
}

// --- SceneFilesView

SceneFilesView::SceneFilesView(core::ProviderContainer& container, std::string composableUid, std::int64_t versionId,
                               QWidget* parent)
    : QWidget(parent), m_container(container), m_uid(std::move(composableUid)), m_versionId(versionId)
{
    setObjectName(QStringLiteral("SceneFilesView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 8);
    column->setSpacing(8);
    m_scene = new SceneFileCard(
        m_container, QStringLiteral("Blender Scene"), QStringLiteral("The .blend representation of your scene."), this);
    m_hdri = new SceneFileCard(m_container,
                               QStringLiteral("HDRI"),
                               QString::fromUtf8("The 360° HDRI representation of your scene lighting."),
                               this);
    m_scan = new SceneFileCard(m_container,
                               QStringLiteral("Environment Scan"),
                               QStringLiteral("The Lidar mesh capture of your scene geometry."),
                               this);
    for (SceneFileCard* card : {m_scene, m_hdri, m_scan}) {
        column->addWidget(card);
    }
    column->addStretch(1);
    // The cards must exist by now, because apply, which the watches call back, uses all three
    // without a null check. The direct call to apply then fills the view from the current states
    // instead of waiting for a change.
    watchVersion();
    apply();
}

SceneFilesView::~SceneFilesView() = default;

void SceneFilesView::watchVersion()
{
    m_version = m_container.watch(sync::composableVersionStateControllerProvider, m_versionId, [this] { apply(); });
    m_lookup.follow(
        [this](std::function<void()> onChange) {
            return m_container.watch(
                sync::blendFolderExistsProvider, std::make_pair(m_uid, m_versionId), std::move(onChange));
        },
        [this] { apply(); });
}

void SceneFilesView::setVersionId(std::int64_t versionId)
{
    if (versionId == m_versionId) {
        return;
    }
    // Stored before watchVersion runs, since both watches take their key from this member; in the
    // other order they would follow the old version.
    m_versionId = versionId;
    watchVersion();
    apply();
}

std::vector<SceneFileCard*> SceneFilesView::cards() const
{
    std::vector<SceneFileCard*> out;
    for (SceneFileCard* card : {m_scene, m_hdri, m_scan}) {
        // isHidden tells whether the card itself was hidden, so the result holds even while the
        // view is off screen, when isVisible would be false for every card.
        if (!card->isHidden()) {
            out.push_back(card);
        }
    }
    return out;
}

void SceneFilesView::apply()
{
    logger.info("Building SceneFilesView");
    // A failed look-up counts as no folder; while one runs, the last answer stands.
    const sync::BlendFolderLookup& lookup = m_lookup.state();
    const bool exists = !lookup.failed && lookup.exists;
    const std::optional<fs::path> folder = exists ? lookup.folder : std::nullopt;

    const model::ComposableVersion* version = m_version->state().data();
    // Each step tolerates null: no data, a version that is not a scene and a scene that is not a
    // Blender one all end with a null blender, which hides every card.
    const auto* scene = version != nullptr ? version->composableType.get<model::ComposableTypeScene>() : nullptr;
    const auto* blender = scene != nullptr ? scene->sceneType.get<model::SceneTypeBlender>() : nullptr;
    if (blender == nullptr) {
        for (SceneFileCard* card : {m_scene, m_hdri, m_scan}) {
            card->hide();
        }
        return;
    }
    const std::optional<QString> warning = exists ? std::nullopt
                                                  : std::optional<QString>(QStringLiteral("Scene folder not found"));
    // Runs once for each card, so a path function that throws is logged and leaves only that card
    // without a file. With no folder the function is not called at all.
    auto fileIn = [&](auto pathOf) -> std::optional<fs::path> {
        if (!folder) {
            return std::nullopt;
        }
        try {
            return pathOf(*folder);
        } catch (const std::exception& e) {
            logger.warning(std::string("no file for a card: ") + e.what());
            return std::nullopt;
        }
    };
    m_scene->setFile(warning, fileIn([](const fs::path& f) { return core::sceneBlendLocator(f); }));
    m_scene->show();

    // A version without a sky, or with a sky that has no HDR artifact, hides this card. The hidden
    // card keeps its previous file, which does no harm because setFile replaces it before the card
    // is shown again.
    const model::ARSkyArtifact* hdr = version->arSky ? version->arSky->hdrArtifact() : nullptr;
    if (hdr != nullptr) {
        // Capturing the bare pointer works because fileIn calls the function before it returns and
        // does not keep it.
        m_hdri->setFile(warning, fileIn([hdr](const fs::path& f) { return hdr->blendScenePath(f); }));
    }
    m_hdri->setVisible(hdr != nullptr);

    // Follows the same order as the HDRI card: the path is set first, then the card is shown, and
    // without a scan only the hiding takes place.
    if (blender->environmentScan) {
        const model::ComposableEnvironmentScan scan = *blender->environmentScan;
        m_scan->setFile(warning, fileIn([scan](const fs::path& f) { return scan.blendScenePath(f); }));
    }
    m_scan->setVisible(blender->environmentScan.has_value());
}

} // namespace qh::ui
