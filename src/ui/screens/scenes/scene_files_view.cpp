#include "ui/screens/scenes/scene_files_view.h"

#include "core/files/content_names.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "model/composable_type.h"
#include "sync/downloads/dep_helpers.h"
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

BlendFolderExists::BlendFolderExists(core::ProviderContainer& container, std::string composableUid)
    : StateHolder(BlendFolderLookup{})
{
    core::spawn(lookUp(container, std::move(composableUid)), "scene folder look-up", logger);
}

QCoro::Task<void> BlendFolderExists::lookUp(core::ProviderContainer& container, std::string composableUid)
{
    const auto alive = guard();
    BlendFolderLookup answer;
    answer.loading = false;
    try {
        const std::optional<fs::path> folder = co_await sync::DepHelpers::getBlendSceneFolderByComposableUid(
            composableUid, container);
        if (!alive) {
            co_return;
        }
        // The index has just read the folder's manifest, so a found folder exists.
        answer.exists = folder.has_value();
        answer.folder = folder;
    } catch (const std::exception& e) {
        if (!alive) {
            co_return;
        }
        logger.warning("scene folder look-up of " + composableUid + " failed: " + e.what());
        answer.failed = true;
    }
    setState(std::move(answer));
}

const core::FamilyProvider<BlendFolderExists, std::pair<std::string, std::int64_t>> blendFolderExistsProvider{
    "blendFolderExistsProvider", [](core::Ref& ref, const std::pair<std::string, std::int64_t>& key) {
        // Replaced on every state change of the version: the look-up runs again.
        ref.watch(sync::composableVersionStateControllerProvider, key.second);
        return std::make_unique<BlendFolderExists>(ref.container(), key.first);
    }};

// --- SceneFileCard

SceneFileCard::SceneFileCard(core::ProviderContainer& container, const QString& title, const QString& description,
                             const std::optional<QString>& warning, const std::optional<fs::path>& file,
                             QWidget* parent)
    : QWidget(parent), m_container(container), m_file(file)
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
    dim.setColor(QPalette::WindowText, QColor(255, 255, 255, 128));
    desc->setPalette(dim);
    text->addWidget(m_title);
    text->addWidget(desc);
    row->addLayout(text, 1);

    auto button = [&](const QString& label) {
        auto* b = new QPushButton(label, this);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(QStringLiteral("QPushButton { color: #316BFF; background: rgba(116,116,128,46); border: none;"
                                        " border-radius: 8px; padding: 6px 14px; }"));
        if (warning) {
            b->setToolTip(*warning);
        }
        return b;
    };
    m_open = button(QStringLiteral("Open"));
    m_openFolder = button(QStringLiteral("Open in Folder"));
    row->addWidget(m_open);
    row->addSpacing(8);
    row->addWidget(m_openFolder);

    const bool active = m_file.has_value();
    // The tooltip must still show on an inactive card, so input is ignored
    // here rather than by disabling the buttons.
    if (!active) {
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.5);
        setGraphicsEffect(fade);
    }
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
        const QString path = core::toQString(m_file->parent_path());
        if (!m_container.read(systemOpenerProvider)->openLocalPath(path)) {
            showErrorMessageDialog(
                this, QStringLiteral("Unable to open folder ") + path, QStringLiteral("Error opening folder"));
        }
    });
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
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 0, 16, 8);
    m_column->setSpacing(8);
    m_column->addStretch(1);
    m_version = container.watch(sync::composableVersionStateControllerProvider, m_versionId, [this] { rebuild(); });
    m_lookup = container.watch(blendFolderExistsProvider, std::make_pair(m_uid, m_versionId), [this] { rebuild(); });
    rebuild();
}

SceneFilesView::~SceneFilesView() = default;

std::vector<SceneFileCard*> SceneFilesView::cards() const
{
    std::vector<SceneFileCard*> out;
    for (const QPointer<SceneFileCard>& card : m_cards) {
        if (card) {
            out.push_back(card);
        }
    }
    return out;
}

void SceneFilesView::rebuild()
{
    logger.info("Building SceneFilesView");
    const BlendFolderLookup& lookup = m_lookup->state();
    if (!lookup.loading) {
        // A failed look-up counts as no folder; a running one keeps the last.
        m_folder = lookup.failed ? std::nullopt : lookup.folder;
        m_exists = !lookup.failed && lookup.exists;
    }
    const bool exists = !lookup.loading && m_exists;
    const std::optional<fs::path> folder = exists ? m_folder : std::nullopt;

    for (SceneFileCard* card : cards()) {
        card->hide();
        card->deleteLater();
    }
    m_cards.clear();

    const model::ComposableVersion* version = m_version->state().data();
    if (version == nullptr) {
        return;
    }
    const auto* scene = version->composableType.get<model::ComposableTypeScene>();
    const auto* blender = scene != nullptr ? scene->sceneType.get<model::SceneTypeBlender>() : nullptr;
    if (blender == nullptr) {
        return;
    }
    const std::optional<QString> warning = exists ? std::nullopt
                                                  : std::optional<QString>(QStringLiteral("Scene folder not found"));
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
    int at = 0;
    auto add = [&](const char* title, const QString& description, std::optional<fs::path> file) {
        auto* card = new SceneFileCard(m_container, QString::fromUtf8(title), description, warning, file, this);
        m_column->insertWidget(at++, card);
        card->show();
        m_cards.emplace_back(card);
    };
    add("Blender Scene", QStringLiteral("The .blend representation of your scene."), fileIn([](const fs::path& f) {
            return core::sceneBlendLocator(f);
        }));
    if (version->arSky) {
        if (const model::ARSkyArtifact* hdr = version->arSky->hdrArtifact()) {
            add("HDRI",
                QString::fromUtf8("The 360° HDRI representation of your scene lighting."),
                fileIn([hdr](const fs::path& f) { return hdr->blendScenePath(f); }));
        }
    }
    if (blender->environmentScan) {
        const model::ComposableEnvironmentScan scan = *blender->environmentScan;
        add("Environment Scan",
            QStringLiteral("The Lidar mesh capture of your scene geometry."),
            fileIn([scan](const fs::path& f) { return scan.blendScenePath(f); }));
    }
}

} // namespace qh::ui
