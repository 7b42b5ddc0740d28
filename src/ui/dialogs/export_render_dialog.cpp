/*
 * Shows one render's export state and lets the user tick kinds of output files, pick a folder and
 * start or cancel the export. The state comes from a shared holder: each change goes through
 * showState, which finds or makes the panel for that case, fills it, then sets both buttons. Ticks
 * live in a second holder, so a click on a row writes there and the subscription writes back to
 * the rows. The export and cancel tasks run detached from the page and keep the export holder
 * alive themselves.
 */
#include "ui/dialogs/export_render_dialog.h"

#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/platform/file_pickers.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/loading_indicator.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

QH_LOGGER("export_render_dialog");

namespace qh::ui {

using namespace model;
using media::RenderArtifactBatchExportState;

namespace {

struct KindLabel {
    const char* label;
    bool listed;
};

// By the case index of RenderArtifactType.
constexpr KindLabel kLabels[] = {
    {"Beauty Pass", true},
    {"Beauty Pass Optimized", true},
    {"Beauty Pass 1K", true},
    {"Beauty Pass 512", true},
    {"Blend Zip", true},
    {"Blend Zst", true},
    {"Video", true},
    {"Prores Video", true},
    {"Stabilized Video", true},
    {"Stabilized HLS HQ", false},
    {"Thumbnail", false},
    {"HLS HQ", false},
    {"HLS 720p No Audio", false},
    {"Master", false},
    {"Audio Mixdown Linear PCM", true},
    {"Multilayer EXR Frames Zip", true},
    {"Multilayer EXR Frame", true},
    {"Unknown", false},
};
// This checks the number of entries only. Their order has to be kept in step with the cases of the
// variant by hand, since both lookups below go by index.
static_assert(std::size(kLabels) == std::variant_size_v<decltype(RenderArtifactType{}.value)>);

QLabel* text(const QString& s, QWidget* parent)
{
    auto* label = new QLabel(s, parent);
    label->setFont(theme::font(theme::TextStyle::bodyMedium));
    return label;
}

QLabel* errorIcon(QWidget* parent)
{
    // The glyph is drawn for the parent's pixel ratio, so it stays sharp on a scaled screen.
    auto* icon = new QLabel(parent);
    icon->setPixmap(
        glyphPixmap(Glyph::errorOutlined, 24, theme::color(theme::kDark.error), parent->devicePixelRatioF()));
    return icon;
}

// A row of views, at least 80 high.
QWidget* messageBox(const std::vector<QWidget*>& views, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setMinimumHeight(80);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (QWidget* v : views) {
        // The views arrive with another parent; from here the box owns them and they go away with
        // it.
        v->setParent(box);
        row->addWidget(v);
    }
    row->addStretch();
    return box;
}

// Without a known total the bar moves on its own and shows no share.
void showShare(QProgressBar* bar, double progress, bool indeterminate)
{
    // Qt shows a range of 0 to 0 as a busy bar. Otherwise the bar has 1000 steps: a progress of
    // 0.4567 becomes 456, and values outside 0 to 1 stop at the ends.
    bar->setRange(0, indeterminate ? 0 : 1000);
    bar->setValue(indeterminate ? 0 : int(std::clamp(progress, 0.0, 1.0) * 1000));
}

QWidget* progressBox(double progress, const QString& label, QWidget* parent, int minHeight = 80,
                     QWidget* icon = nullptr)
{
    auto* box = new QWidget(parent);
    box->setMinimumHeight(minHeight);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout();
    if (icon) {
        icon->setParent(box);
        top->addWidget(icon);
    }
    QLabel* caption = text(label, box);
    // showState finds the caption by this name to change its words when copying starts. A search
    // by type alone could hit the icon, which is a label too.
    caption->setObjectName(QStringLiteral("ExportProgressText"));
    top->addWidget(caption);
    top->addStretch();
    column->addStretch();
    column->addLayout(top);
    auto* bar = new QProgressBar(box);
    bar->setObjectName(QStringLiteral("exportProgress"));
    bar->setRange(0, 1000);
    bar->setValue(int(std::clamp(progress, 0.0, 1.0) * 1000));
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    theme::setLook(bar, theme::look::kProgressLine);
    column->addWidget(bar);
    column->addStretch();
    return box;
}

} // namespace

// The case index picks the entry: index 2 gives "Beauty Pass 1K". Kinds that the list leaves out
// have a label as well, so the lookup works for them too.
QString exportArtifactLabel(const RenderArtifactType& type)
{
    return QString::fromLatin1(kLabels[type.value.index()].label);
}

bool isExportListed(const RenderArtifactType& type)
{
    return kLabels[type.value.index()].listed;
}

// Scene "Alley", take 3 and content version 2 give "Alley_take 3_render v2". Without a scene name
// the prefix starts at the underscore: "_take 3_render v2".
std::string exportFilePrefix(const std::optional<std::string>& sceneName, const Render& render)
{
    return sceneName.value_or(std::string()) + "_take " + std::to_string(render.takeSequenceNumber) + "_render v"
           + std::to_string(render.composableVersionContentVersion);
}

// Kinds are compared by case index, so any data carried inside a case plays no part. set() and the
// rows of the page use the same rule.
bool ExportItemsHolder::contains(const RenderArtifactType& type) const
{
    return std::any_of(state().begin(), state().end(), [&](const RenderArtifactType& t) {
        return t.value.index() == type.value.index();
    });
}

// Builds a new list without the kind, then appends it if chosen. Ticking a kind twice therefore
// leaves one entry, now at the end, and unticking an absent kind leaves the entries as they were.
void ExportItemsHolder::set(const RenderArtifactType& type, bool chosen)
{
    std::vector<RenderArtifactType> next;
    for (const auto& t : state()) {
        if (t.value.index() != type.value.index()) {
            next.push_back(t);
        }
    }
    if (chosen) {
        next.push_back(type);
    }
    setState(std::move(next));
}

const core::FamilyProvider<ExportItemsHolder, std::string> exportItemsProvider{
    "exportItemsProvider", [](core::Ref&, const std::string&) { return std::make_unique<ExportItemsHolder>(); }};

// Both watches are keyed by the uid in m_render, not by the parameter, which has been moved from
// by then. m_render must therefore stay declared before m_holder and m_items.
ExportRenderDialogPage::ExportRenderDialogPage(core::ProviderContainer& container, Render render,
                                               std::optional<std::string> sceneName, QWidget* parent)
    : DialogPage(parent), m_container(&container), m_render(std::move(render)), m_sceneName(std::move(sceneName)),
      m_holder(container.watch(media::batchExportStateProvider, m_render.uid)),
      m_items(container.watch(exportItemsProvider, m_render.uid)), m_panels(new QStackedWidget(this))
{
    logger.fine("Building ExportRenderPageDialog");
    setObjectName(QStringLiteral("ExportRenderPageDialog"));
    setFixedWidth(400);
    addTitle(QStringLiteral("Export Render"));
    m_panels->setObjectName(QStringLiteral("exportPanels"));
    column()->addWidget(m_panels);

    QHBoxLayout* row = addButtonRow();
    m_cancel = new DialogCancelButton(
        QStringLiteral("Cancel"), [this] { cancel(); }, this);
    // The button starts without a handler; updateExportButton gives it one once there is something
    // to export.
    m_export = new DialogButton(QStringLiteral("Export"), {}, this);
    row->addWidget(m_cancel);
    row->addWidget(m_export);

    // Subscribing comes after the panels and both buttons are made, because showState uses all of
    // them and the current state is delivered as part of subscribing.
    m_holder->subscribe(
        this, [this](const RenderArtifactBatchExportState& state) { showState(state); }, core::Subscribe::withCurrent);
    m_items->subscribe(
        this,
        [this](const std::vector<RenderArtifactType>&) {
            // Only rows on show are updated here. showArtifacts reads the ticks again when it lays
            // out the list, so rows that are off show catch up then.
            for (QCheckBox* box : artifactRows()) {
                const auto index = box->property("qhKind").toInt();
                const bool chosen = std::any_of(
                    m_items->state().begin(), m_items->state().end(), [&](const RenderArtifactType& t) {
                        return int(t.value.index()) == index;
                    });
                // Without the blocker setChecked would emit toggled, and its handler would call
                // set() on the holder in the middle of that holder's own notification.
                const QSignalBlocker blocker(box);
                box->setChecked(chosen);
            }
            updateExportButton();
        },
        core::Subscribe::withCurrent);
}

ExportRenderDialogPage::~ExportRenderDialogPage() = default;

// Empty unless the list is the panel on show. Hidden rows, those of kinds that the latest fetch
// did not bring, are left out.
std::vector<QCheckBox*> ExportRenderDialogPage::artifactRows() const
{
    std::vector<QCheckBox*> rows;
    if (m_list != nullptr && panel() == m_list) {
        for (int i = 0; i < m_list->layout()->count(); ++i) {
            auto* box = qobject_cast<QCheckBox*>(m_list->layout()->itemAt(i)->widget());
            if (box != nullptr && !box->isHidden()) {
                rows.push_back(box);
            }
        }
    }
    return rows;
}

QWidget* ExportRenderDialogPage::panel() const
{
    return m_pages.empty() ? nullptr : m_panels->currentWidget();
}

// Joins the texts of the labels on show with spaces. Check boxes are not labels, so the result is
// empty while the artifact list shows, and an icon label adds nothing because it has no text.
QString ExportRenderDialogPage::panelText() const
{
    QStringList texts;
    if (QWidget* shown = panel()) {
        for (QLabel* label : shown->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                texts << label->text();
            }
        }
    }
    return texts.join(QLatin1Char(' '));
}

// Called by showState once per case, when that case first shows. What changes within a case, such
// as progress or the fetched artifacts, is filled in by showState afterwards.
QWidget* ExportRenderDialogPage::makePanel(const RenderArtifactBatchExportState& state)
{
    if (state.is<media::BatchExportUninitialized>()) {
        return messageBox({text(QStringLiteral("Failed to initialize"), this)}, m_panels);
    }
    if (state.is<media::BatchExportFetchingArtifacts>()) {
        return messageBox({new LoadingIndicator(this), text(QStringLiteral("Fetching Artifacts"), this)}, m_panels);
    }
    if (state.is<media::BatchExportFetchFailed>()) {
        return messageBox({errorIcon(this), text(QStringLiteral("Artifact Fetch Error"), this)}, m_panels);
    }
    if (state.is<media::BatchExportFetchDone>()) {
        // The list starts empty and showArtifacts adds its rows. m_list also tells artifactRows
        // which panel holds them.
        m_list = new QWidget(m_panels);
        auto* list = new QVBoxLayout(m_list);
        list->setContentsMargins(0, 0, 0, 0);
        return m_list;
    }
    if (state.is<media::BatchExportDownloading>()) {
        return progressBox(0, QStringLiteral("Downloading..."), m_panels);
    }
    if (state.is<media::BatchExportDownloadDone>()) {
        return progressBox(1, QStringLiteral("Done"), m_panels);
    }
    // Each case not tested above ends here, so a new case of the state would show as a failed
    // download until it gets its own branch.
    return progressBox(0, QStringLiteral("Failed to download render"), m_panels, 90, errorIcon(this));
}

void ExportRenderDialogPage::showArtifacts(const media::BatchExportFetchDone& done)
{
    // One row per kind, in the order of the fetched artifacts (the frames of
    // a render share one); a kind's row is made once and kept.
    auto* list = static_cast<QVBoxLayout*>(m_list->layout());
    // Holds the rows placed so far; its size is also the layout position of the next row.
    std::vector<QCheckBox*> shown;
    for (const auto& artifact : done.renderArtifacts) {
        const RenderArtifactType& type = artifact.artifactType;
        const int index = int(type.value.index());
        // Skips kinds that are not offered and kinds already placed. Artifacts of video,
        // thumbnail, EXR frame and EXR frame give two rows: Video, then Multilayer EXR Frame.
        if (!isExportListed(type) || std::any_of(shown.begin(), shown.end(), [&](QCheckBox* b) {
                return b->property("qhKind").toInt() == index;
            })) {
            continue;
        }
        auto found = std::find_if(
            m_rows.begin(), m_rows.end(), [&](QCheckBox* b) { return b->property("qhKind").toInt() == index; });
        QCheckBox* box = found != m_rows.end() ? *found : nullptr;
        if (box == nullptr) {
            box = new QCheckBox(exportArtifactLabel(type), m_list);
            box->setFont(theme::font(theme::TextStyle::bodyMedium));
            box->setProperty("qhKind", index);
            // The handler keeps its own copy of the type, since the artifact it came from belongs
            // to a state that will be replaced.
            connect(box, &QCheckBox::toggled, this, [this, type](bool checked) { m_items->set(type, checked); });
            m_rows.push_back(box);
        }
        {
            // The tick comes from the holder, so it must not be sent back there as if the user had
            // clicked.
            const QSignalBlocker blocker(box);
            box->setChecked(m_items->contains(type));
        }
        // indexOf gives -1 for a new row, which matches no position, so the row is inserted. With
        // rows A, B and a fetch in the order B, A, row B moves from 1 to 0; A is then already at 1
        // and stays.
        if (list->indexOf(box) != static_cast<int>(shown.size())) {
            list->removeWidget(box);
            list->insertWidget(static_cast<int>(shown.size()), box);
        }
        box->show();
        shown.push_back(box);
    }
    // Rows missing from this fetch are hidden, not deleted, so m_rows keeps valid pointers and a
    // later fetch can show them again.
    for (QCheckBox* box : m_rows) {
        if (std::find(shown.begin(), shown.end(), box) == shown.end()) {
            box->hide();
        }
    }
}

void ExportRenderDialogPage::showPanel(QWidget* page)
{
    // The panel is as high as the page on show, not as its highest page.
    for (const auto& [kind, w] : m_pages) {
        // Ignored takes a page's size hint out of the height of the stack, which otherwise follows
        // the largest hint among its pages.
        const QSizePolicy::Policy policy = w == page ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        if (w->sizePolicy().verticalPolicy() != policy) {
            w->setSizePolicy(policy, policy);
        }
    }
    m_panels->setCurrentWidget(page);
}

void ExportRenderDialogPage::showState(const RenderArtifactBatchExportState& state)
{
    // The case index is the key of the page. Two downloading states, at 0.2 and then 0.3, share
    // one page and only move its bar.
    const std::size_t kind = state.value().index();
    auto found = std::find_if(m_pages.begin(), m_pages.end(), [&](const auto& p) { return p.first == kind; });
    QWidget* page = found != m_pages.end() ? found->second : nullptr;
    if (page == nullptr) {
        page = makePanel(state);
        m_pages.emplace_back(kind, page);
        m_panels->addWidget(page);
    }
    if (const auto* done = state.as<media::BatchExportFetchDone>()) {
        showArtifacts(*done);
    } else if (const auto* d = state.as<media::BatchExportDownloading>()) {
        if (auto* bar = page->findChild<QProgressBar*>()) {
            showShare(bar, d->progress, d->indeterminate);
        }
        if (auto* caption = page->findChild<QLabel*>(QStringLiteral("ExportProgressText"))) {
            caption->setText(d->copying ? QStringLiteral("Copying files...") : QStringLiteral("Downloading..."));
        }
    }
    // The stack makes its first page current by itself, so the comparison alone would skip
    // showPanel for that page; the size test covers it.
    if (m_panels->currentWidget() != page || m_pages.size() == 1) {
        showPanel(page);
    }
    updateExportButton();
    updateCancelButton();
    // Closing comes last, after the panel and the buttons match the final state.
    if (state.is<media::BatchExportDownloadDone>()) {
        closeRoute();
    }
}

// Runs on changes of either holder, because each supplies half of the condition. An empty handler
// is what turns the button off.
void ExportRenderDialogPage::updateExportButton()
{
    const bool enabled = m_holder->state().is<media::BatchExportFetchDone>() && !m_items->state().empty();
    if (enabled) {
        m_export->setOnPressed([this] { startExport(); });
    } else {
        m_export->setOnPressed({});
    }
}

void ExportRenderDialogPage::updateCancelButton()
{
    // Once the files are being copied into the folder the export can no
    // longer be cancelled: it is not offered.
    const auto* running = m_holder->state().as<media::BatchExportDownloading>();
    if (running && running->copying) {
        m_cancel->setOnPressed({});
    } else {
        // The handler is set again in every other state, so Cancel comes back when copying ends
        // without closing the page, as after a failure.
        m_cancel->setOnPressed([this] { cancel(); });
    }
}

void ExportRenderDialogPage::startExport()
{
    // The picker and the export outlive this page; the holder is kept by the
    // export itself once it runs.
    auto pickers = m_container->read(filePickersProvider);
    auto holder = m_holder.shared();
    // A copy of the ticks at the time of the press; changes made while the picker is open do not
    // affect this export.
    const std::vector<RenderArtifactType> chosen = m_items->state();
    const std::string prefix = exportFilePrefix(m_sceneName, m_render);
    // The page is the picker's parent only; nothing after the wait uses it.
    auto run = [](std::shared_ptr<FilePickers> pickers,
                  std::shared_ptr<media::BatchExportController>
                      holder,
                  std::vector<RenderArtifactType>
                      chosen,
                  std::string prefix,
                  QWidget* page) -> QCoro::Task<void> {
        const std::optional<QString> folder = co_await pickers->pickFolder(
            page, QStringLiteral("Choose a location to export capture files."));
        // No folder means that the picker was dismissed: nothing starts, and the page stays open
        // with its ticks.
        if (!folder) {
            co_return;
        }
        co_await holder->downloadArtifacts(core::toPath(*folder), std::move(chosen), std::move(prefix));
    };
    // All that the task needs is passed as arguments, which the coroutine keeps in its frame.
    // Captures would live in the lambda object, which is gone once this method returns, while the
    // task may still be waiting.
    core::spawn(run(std::move(pickers), std::move(holder), chosen, prefix, this), "export render", logger);
}

void ExportRenderDialogPage::cancel()
{
    // The task shares the holder, so it outlives the page if the page goes away during the wait.
    auto holder = m_holder.shared();
    auto run = [](std::shared_ptr<media::BatchExportController> holder,
                  ExportRenderDialogPage* page) -> QCoro::Task<void> {
        // Closes only while still mounted: its route open, or the page alive
        // where it has no route.
        const core::AliveGuard mounted = DialogRoute::of(page) != nullptr ? routeGuard(page) : aliveGuard(page);
        // Only a running download has to be stopped. In the other states there is no wait and the
        // page closes straight away.
        if (holder->state().is<media::BatchExportDownloading>()) {
            co_await holder->cancelDownload();
        }
        // A click on the barrier may have closed the route during the wait. The guard is then
        // false and the page pointer is not touched.
        if (mounted) {
            page->closeRoute();
        }
    };
    core::spawn(run(std::move(holder), this), "cancel export render", logger);
}

// The host's container goes to the page, so the page watches the same holders as the rest of that
// window.
DialogRoute* ExportRenderDialog::show(QWidget* context, const Render& render,
                                      const std::optional<std::string>& sceneName)
{
    DialogHost* host = DialogHost::of(context);
    if (!host) {
        // Thrown before the page is made, because its constructor already starts watching the
        // export holder.
        throw std::logic_error("ExportRenderDialog: the window has no dialog host");
    }
    return host->push(new ExportRenderDialogPage(host->container(), render, sceneName));
}

} // namespace qh::ui
