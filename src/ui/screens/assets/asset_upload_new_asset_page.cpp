/*
 * Shows the full-window form for a new asset and keeps it in step with a watched form state. Input
 * goes to the form controller, and its changes come back through render(), which sets the widgets
 * from the state. Picking files, finding a thumbnail's background colour and creating the asset
 * are coroutines that check after their wait whether the page is still alive and open. Both ways
 * out, close() and dismiss(), end in leave(), which lets go of the form and deletes the page
 * later.
 */
#include "ui/screens/assets/asset_upload_new_asset_page.h"

#include "backend/rest/api_exception.h"
#include "core/clock.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "core/text.h"
#include "ui/platform/file_pickers.h"
#include "ui/screens/assets/file_drop_zone.h"
#include "ui/screens/assets/height_box.h"
#include "ui/screens/assets/picture_box.h"
#include "ui/screens/assets/upload_page_header.h"
#include "ui/theme.h"
#include "ui/widgets/accent_button.h"
#include "ui/widgets/activity_indicator.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/animated_progress_indicator.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/toast_stack.h"
#include "ui/widgets/toasts.h"
#include "upload/asset_upload_state.h"
#include "upload/palette.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <filesystem>

QH_LOGGER("asset_upload_new_asset_dialog_page");

namespace qh::ui::assets {

using namespace upload;

namespace {

constexpr int kSourceColumnWidth = 400;
constexpr int kThumbnailSectionWidth = 329;
constexpr int kThumbnailSide = 120;

// The filled bar of the header and the footer.
class Bar : public QWidget {
public:
    Bar(QColor fill, QWidget* parent) : QWidget(parent), m_fill(fill) { setFixedHeight(56); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_fill);
    }

private:
    QColor m_fill;
};

QLabel* label(const QString& text, theme::TextStyle style, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(theme::font(style));
    return l;
}

// The file kind by the extension of the last path segment, from its last
// dot on, compared exactly.
std::optional<AssetSrcUploadFileType> srcFileTypeOf(const QString& path)
{
    // An unknown extension gives nullopt, which loadAssetSrc() takes as a refusal. The cast below
    // goes by position alone, so a kind added to one enum and not at the same place in the other
    // would give a wrong kind without a compile error.
    const std::optional<AssetUploadFileType> kind = assetUploadFileTypeOf(path.toStdString());
    if (!kind) {
        return std::nullopt;
    }
    // Both unions list the kinds in the same order.
    return static_cast<AssetSrcUploadFileType>(*kind);
}

QString baseName(const std::string& path)
{
    // The filesystem path decides where the last segment starts: "/tmp/chair.glb" gives
    // "chair.glb", and an empty path gives an empty name.
    return core::toQString(core::pathFromUtf8(path).filename());
}

QWidget* fieldLabel(const QString& text, QWidget* parent)
{
    QLabel* l = label(text, theme::TextStyle::labelLarge, parent);
    // The columns that hold these captions have a spacing of 0, so the gaps above and below a
    // caption come from its own margins.
    l->setContentsMargins(0, 12, 0, 6);
    return l;
}

void setHintColor(QWidget* field)
{
    QPalette pal = field->palette();
    // A factor of 220 multiplies the HSV value by 2.2, so a value of 100 becomes 220; what would
    // exceed the maximum is taken off the saturation instead.
    pal.setColor(QPalette::PlaceholderText, theme::tertiaryOrSecondary().lighter(220));
    field->setPalette(pal);
}

} // namespace

AssetUploadNewAssetPage::AssetUploadNewAssetPage(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("AssetUploadNewAssetDialogPage"));
    // The page lies over the window's other content as a plain child, which would show through
    // without a filled background.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, theme::color(theme::kDark.background));
    setPalette(pal);
    // The widgets must exist before the watch starts, because render() writes to them without
    // checking. A call that comes before m_form is assigned returns at once, and the explicit
    // render() at the end draws the first state.
    build();
    m_form = m_container.watch(assetUploadDialogProvider, [this] { render(); });
    render();
}

AssetUploadNewAssetPage::~AssetUploadNewAssetPage() = default;

AssetUploadNewAssetPage* AssetUploadNewAssetPage::push(QWidget* context, core::ProviderContainer& container)
{
    QWidget* window = context->window();
    // The window owns the page, and the page also deletes itself on leaving, so the returned
    // pointer must not be used after that.
    auto* page = new AssetUploadNewAssetPage(container, window);
    page->setGeometry(window->rect());
    // No layout of the window manages the page, so it takes the window's size once here and
    // follows later changes through eventFilter().
    window->installEventFilter(page);
    page->show();
    page->raise();
    // raise() has just put the page above its siblings, the toast stack included; raising the
    // toasts afterwards keeps messages visible over the page.
    if (ToastStack* toasts = ToastStack::of(window)) {
        toasts->raise();
    }
    return page;
}

bool AssetUploadNewAssetPage::eventFilter(QObject* watched, QEvent* event)
{
    // Only the resize is acted on, and the event is passed on through the base class, so the
    // window still handles it itself.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void AssetUploadNewAssetPage::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new Bar(theme::color(theme::SketchColors::cardBackground2), this);
    header->setObjectName(QStringLiteral("AssetUploadNewAssetHeader"));
    auto* headerRow = new QHBoxLayout(header);
    QLabel* title = label(QStringLiteral("New Asset"), theme::TextStyle::titleMedium, header);
    headerRow->addWidget(title, 0, Qt::AlignCenter);
    column->addWidget(header);

    auto* body = new QWidget(this);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(24, 16, 24, 16);
    row->setSpacing(24);
    // The outer columns have fixed widths and the middle one takes the rest. In a window 1200
    // wide, the margins and the two gaps use 96 and the outer columns 729, which leaves 375 for
    // the name and description.
    row->addWidget(buildSourceColumn(), 0, Qt::AlignTop);
    row->addWidget(buildDetailSection(), 1, Qt::AlignTop);
    row->addWidget(buildThumbnailSection(), 0, Qt::AlignTop);
    column->addWidget(body, 1);
    column->addWidget(buildFooter());
}

QWidget* AssetUploadNewAssetPage::buildSourceColumn()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("AssetUploadNewAssetDropzone"));
    box->setFixedWidth(kSourceColumnWidth);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(fieldLabel(QStringLiteral("Models"), box));

    m_sourceZone = new FileDropZone(box);
    m_sourceZone->setObjectName(QStringLiteral("sourceZone"));
    m_sourceZone->setAccessibleName(QStringLiteral("Models"));
    m_sourceZone->setFixedSize(kSourceColumnWidth, 168);
    auto* stackRow = new QVBoxLayout(m_sourceZone->content());
    stackRow->setContentsMargins(0, 0, 0, 0);
    m_sourceContent = new QStackedWidget(m_sourceZone->content());
    stackRow->addWidget(m_sourceContent);

    m_assetLabel = label(QStringLiteral("< Asset >"), theme::TextStyle::titleMedium, m_sourceContent);
    m_assetLabel->setAlignment(Qt::AlignCenter);
    m_assetLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // This caption is page 0 of the stack and the file view added further down is page 1. render()
    // selects them by number, so the order of the two addWidget() calls matters.
    m_sourceContent->addWidget(m_assetLabel);

    auto* loaded = new QWidget(m_sourceContent);
    loaded->setObjectName(QStringLiteral("_AssetIconAndDeleteButton"));
    auto* grid = new QGridLayout(loaded);
    auto* center = new QVBoxLayout;
    m_sourceIcon = new QLabel(loaded);
    m_sourceIcon->setAlignment(Qt::AlignCenter);
    m_sourceName = label(QString(), theme::TextStyle::bodyMedium, loaded);
    m_sourceName->setObjectName(QStringLiteral("sourceFileName"));
    m_sourceName->setAlignment(Qt::AlignCenter);
    center->addStretch(1);
    center->addWidget(m_sourceIcon);
    center->addWidget(m_sourceName);
    center->addStretch(1);
    grid->addLayout(center, 0, 0);
    auto* remove = new QPushButton(loaded);
    remove->setObjectName(QStringLiteral("sourceDeleteButton"));
    remove->setIcon(QIcon(glyphPixmap(Glyph::close, 18, theme::color(theme::kDark.onSurface), devicePixelRatioF())));
    remove->setFixedSize(26, 26);
    theme::setLook(remove, theme::look::kTextButton);
    remove->setToolTip(QStringLiteral("Delete"));
    // The button shares cell 0, 0 with the icon and name, so it lies over their bottom right
    // corner and takes no room from them.
    grid->addWidget(remove, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    m_sourceContent->addWidget(loaded);
    connect(remove, &QPushButton::clicked, this, [this] {
        logger.info("deleting upload");
        // After leave() the form is gone while the page waits for its deletion, so handlers that
        // can still fire in between check m_form first.
        if (m_form) {
            m_form->cancelAssetUpload();
        }
    });
    column->addWidget(m_sourceZone);

    // Whether a drag hovers is known to the zone and not to the form, so the form's watch does not
    // report it and the caption colour needs its own call of render().
    connect(m_sourceZone, &FileDropZone::dragOverChanged, this, [this] { render(); });
    connect(m_sourceZone, &FileDropZone::dropped, this, [this](const QStringList& paths) {
        // A drop of several files is no choice of one.
        if (paths.size() == 1) {
            loadAssetSrc(paths.front());
        }
    });
    connect(m_sourceZone, &FileDropZone::clicked, this, [this] {
        core::spawn(pickSource(), "pick a source file", logger);
    });

    // The gap, the status box and the error box stay in the column all the time; render() opens
    // and closes them through their target heights, with 0 for closed.
    m_statusGap = new HeightBox(box);
    column->addWidget(m_statusGap);
    m_statusBox = new HeightBox(box);
    m_statusBox->setObjectName(QStringLiteral("_UploadStatusBox"));
    theme::setLook(m_statusBox, theme::look::kOutlinedBox);
    // A subclass of QWidget does not paint a style sheet's background and border by itself; this
    // attribute turns that on.
    m_statusBox->setAttribute(Qt::WA_StyledBackground);
    auto* statusColumn = new QVBoxLayout(m_statusBox);
    statusColumn->setContentsMargins(14, 10, 14, 10);
    auto* statusRow = new QHBoxLayout;
    m_statusTitle = label(QString(), theme::TextStyle::labelLarge, m_statusBox);
    m_statusTitle->setObjectName(QStringLiteral("statusTitle"));
    m_statusCheck = label(QStringLiteral("\u2714"), theme::TextStyle::labelLarge, m_statusBox);
    setTextColor(m_statusCheck, theme::color(theme::kDark.primary));
    statusRow->addWidget(m_statusTitle, 1);
    statusRow->addWidget(m_statusCheck);
    statusColumn->addLayout(statusRow);
    m_progress = new AnimatedProgressIndicator(
        0, theme::color(theme::kDark.onInverseSurface), theme::color(theme::kDark.primary), 4, 4, m_statusBox);
    statusColumn->addWidget(m_progress);
    column->addWidget(m_statusBox);

    m_errorBox = new HeightBox(box);
    m_errorBox->setObjectName(QStringLiteral("_UploadErrorBox"));
    auto* errorColumn = new QVBoxLayout(m_errorBox);
    m_errorText = label(QString(), theme::TextStyle::bodyMedium, m_errorBox);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    setTextColor(m_errorText, theme::errorContainerOrError());
    errorColumn->addWidget(m_errorText);
    column->addWidget(m_errorBox);

    m_hint = label(QStringLiteral(".glb .usdz .blend .blend.zip"), theme::TextStyle::bodySmall, box);
    m_hint->setObjectName(QStringLiteral("sourceHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setContentsMargins(0, 8, 0, 0);
    column->addWidget(m_hint);
    return box;
}

QWidget* AssetUploadNewAssetPage::buildDetailSection()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("AssetUploadScreenDetailDialogSection"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(fieldLabel(QStringLiteral("Name"), box));
    m_name = new QLineEdit(box);
    m_name->setObjectName(QStringLiteral("_AssetName"));
    // The field's caption is a label of its own: screen readers get it here.
    m_name->setAccessibleName(QStringLiteral("Name"));
    m_name->setPlaceholderText(QStringLiteral("Add a name"));
    m_name->setFixedHeight(40);
    // The hint colour first: polishing keeps the palette the widget had when its look was set.
    setHintColor(m_name);
    theme::setLook(m_name, theme::look::kOutlinedField);
    column->addWidget(m_name);
    // The text flows one way: render() does not write the name back, so the cursor stays where the
    // user has it and no loop arises between field and form. The description works the same way.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_form) {
            m_form->updateName(text.toStdString());
        }
    });

    column->addWidget(fieldLabel(QStringLiteral("Description"), box));
    m_description = new QPlainTextEdit(box);
    m_description->setObjectName(QStringLiteral("_AssetDescription"));
    m_description->setAccessibleName(QStringLiteral("Description"));
    m_description->setPlaceholderText(QStringLiteral("Add a description"));
    setHintColor(m_description);
    theme::setLook(m_description, theme::look::kOutlinedField);
    // The height is three text lines plus 20, so a line spacing of 17 gives 71. It is worked out
    // once and does not follow a later change of font.
    const int line = QFontMetrics(m_description->font()).lineSpacing();
    m_description->setFixedHeight(3 * line + 20);
    column->addWidget(m_description);
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        if (m_form) {
            m_form->updateDescription(m_description->toPlainText().toStdString());
        }
    });
    return box;
}

QWidget* AssetUploadNewAssetPage::buildThumbnailSection()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("AssetUploadScreenThumbnailDetailSection"));
    box->setFixedWidth(kThumbnailSectionWidth);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(fieldLabel(QStringLiteral("Thumbnail"), box));

    auto* strip = new QWidget(box);
    strip->setObjectName(QStringLiteral("_ThumbnailSwitch"));
    strip->setFixedHeight(44);
    strip->setAttribute(Qt::WA_StyledBackground);
    theme::setLook(strip, theme::look::kOutlinedField);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(12, 0, 12, 0);
    QLabel* add = label(QStringLiteral("Add Thumbnail"), theme::TextStyle::bodyMedium, strip);
    stripRow->addWidget(add, 1);
    m_switch = new QCheckBox(strip);
    m_switch->setObjectName(QStringLiteral("thumbnailSwitch"));
    m_switch->setAccessibleName(QStringLiteral("Add Thumbnail"));
    stripRow->addWidget(m_switch);
    column->addWidget(strip);
    // The switch does not show the image zone itself. It changes the form, and render() then sets
    // the zone's visibility from the state.
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) {
        if (m_form) {
            m_form->setThumbnailEnabled(on);
        }
    });

    m_thumbnailZoneColumn = new QWidget(box);
    m_thumbnailZoneColumn->setObjectName(QStringLiteral("AssetUploadNewAssetThumbnailDropzone"));
    auto* zoneColumn = new QVBoxLayout(m_thumbnailZoneColumn);
    zoneColumn->setContentsMargins(0, 0, 0, 0);
    zoneColumn->setSpacing(0);
    zoneColumn->addWidget(fieldLabel(QStringLiteral("Images"), m_thumbnailZoneColumn));
    m_thumbnailZone = new FileDropZone(m_thumbnailZoneColumn);
    m_thumbnailZone->setObjectName(QStringLiteral("thumbnailZone"));
    m_thumbnailZone->setAccessibleName(QStringLiteral("Images"));
    m_thumbnailZone->setFixedSize(kThumbnailSide, kThumbnailSide);
    auto* zoneStack = new QStackedWidget(m_thumbnailZone->content());
    auto* zoneFill = new QVBoxLayout(m_thumbnailZone->content());
    zoneFill->setContentsMargins(0, 0, 0, 0);
    zoneFill->addWidget(zoneStack);
    m_thumbnailLabel = label(QStringLiteral("< Thumbnail >"), theme::TextStyle::labelLarge, zoneStack);
    m_thumbnailLabel->setAlignment(Qt::AlignCenter);
    // render() picks these pages by number: 0 is the caption, 1 the picture and 2 the blank page
    // for loading. A page inserted between them would shift the numbers used there.
    zoneStack->addWidget(m_thumbnailLabel);
    m_thumbnailPicture = new PictureBox(zoneStack);
    m_thumbnailPicture->setObjectName(QStringLiteral("thumbnailPicture"));
    zoneStack->addWidget(m_thumbnailPicture);
    zoneStack->addWidget(new QWidget(zoneStack)); // loading: nothing
    zoneColumn->addWidget(m_thumbnailZone);

    m_thumbnailRow = new QStackedWidget(m_thumbnailZoneColumn);
    // The fixed height keeps what lies below in place when the row changes between page 0, the
    // text, and page 1, the delete button.
    m_thumbnailRow->setFixedSize(kThumbnailSide, 40);
    m_thumbnailRowText = label(QString(), theme::TextStyle::bodySmall, m_thumbnailRow);
    m_thumbnailRowText->setObjectName(QStringLiteral("thumbnailRowText"));
    m_thumbnailRowText->setAlignment(Qt::AlignCenter);
    m_thumbnailRow->addWidget(m_thumbnailRowText);
    auto* remove = new QPushButton(m_thumbnailRow);
    remove->setObjectName(QStringLiteral("thumbnailDeleteButton"));
    remove->setIcon(QIcon(glyphPixmap(Glyph::close, 18, theme::color(theme::kDark.onSurface), devicePixelRatioF())));
    remove->setToolTip(QStringLiteral("Delete"));
    theme::setLook(remove, theme::look::kTextButton);
    m_thumbnailRow->addWidget(remove);
    zoneColumn->addWidget(m_thumbnailRow);
    // Why the last upload failed, under the picture it left.
    m_thumbnailError = label(QString(), theme::TextStyle::bodySmall, m_thumbnailZoneColumn);
    m_thumbnailError->setObjectName(QStringLiteral("thumbnailErrorText"));
    m_thumbnailError->setWordWrap(true);
    setTextColor(m_thumbnailError, theme::errorContainerOrError());
    m_thumbnailError->hide();
    zoneColumn->addWidget(m_thumbnailError);
    column->addWidget(m_thumbnailZoneColumn);
    column->addStretch(1);

    connect(remove, &QPushButton::clicked, this, [this] {
        // Moving the counter on makes a colour search that is still running find its number
        // outdated. Without this, it would finish after the removal and bring the deleted picture
        // back.
        ++m_thumbnailPick;
        if (m_form) {
            m_form->resetThumbnail();
        }
    });
    connect(m_thumbnailZone, &FileDropZone::dragOverChanged, this, [this] { render(); });
    connect(m_thumbnailZone, &FileDropZone::dropped, this, [this](const QStringList& paths) {
        // Of several dropped files the first is taken, unlike in the source zone. Whether it can
        // be read as a picture turns out in workOutThumbnail().
        takeThumbnail(paths.front());
    });
    connect(m_thumbnailZone, &FileDropZone::clicked, this, [this] {
        core::spawn(pickThumbnail(), "pick a thumbnail", logger);
    });
    return box;
}

QWidget* AssetUploadNewAssetPage::buildFooter()
{
    auto* footer = new Bar(theme::color(theme::kDark.surface), this);
    footer->setObjectName(QStringLiteral("AssetUploadNewAssetFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(24, 0, 24, 0);
    row->addStretch(1);
    auto* cancel = new AccentButton(
        QStringLiteral("Cancel"),
        [this] {
            // The form is reset before close(), because leave() lets go of m_form and the
            // controller could no longer be reached from here.
            if (m_form) {
                m_form->resetState();
            }
            close();
        },
        false,
        ButtonType::secondary,
        footer);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(cancel);
    // Without a press action the button starts out disabled; render() gives it one once the form
    // can be submitted.
    m_create = new AccentButton(QStringLiteral("Create Asset"), nullptr, false, ButtonType::primary, footer);
    m_create->setObjectName(QStringLiteral("createButton"));
    row->addWidget(m_create);
    // The spinner is a child of the button but in no layout, so render() has to place it.
    m_spinner = new ActivityIndicator(5, m_create);
    m_spinner->setObjectName(QStringLiteral("createSpinner"));
    m_spinner->setFixedSize(m_spinner->sizeHint());
    m_spinner->hide();
    return footer;
}

// Runs for changes of the form and for drags over either zone, so it may be called any number of
// times for the same state. Each branch therefore also undoes what another one may have shown,
// such as the progress bar or an old error text.
void AssetUploadNewAssetPage::render()
{
    if (!m_form) {
        return;
    }
    const AssetUploadDialogFormState& s = m_form->state();
    logger.fine("Building AssetUploadNewAssetDialogPage(" + s.toString() + ")");
    const QColor muted = theme::color(theme::kDark.onSurfaceVariant);
    const QColor primary = theme::color(theme::kDark.primary);

    // Source zone.
    const AssetSrcUploadState& src = s.assetSrcUploadState;
    const auto* loaded = src.as<AssetSrcLoaded>();
    if (loaded) {
        logger.info("fileLoaded: " + src.toString());
    }
    // A loaded file with an error does not count as shown: the zone returns to its caption and the
    // message appears in the error box below. A file without an error, one being uploaded and one
    // already uploaded show their name and icon.
    const bool showsFile = src.is<AssetSrcUploading>() || src.is<AssetSrcUploadComplete>()
                           || (loaded && !loaded->error);
    m_sourceContent->setCurrentIndex(showsFile ? 1 : 0);
    setTextColor(m_assetLabel, m_sourceZone->dragOver() ? primary : muted);
    if (showsFile) {
        // The branch for the waiting state only completes the set of cases, since showsFile is
        // false in that state.
        const std::string path = src.when([](const AssetSrcLoaded& v) { return v.srcFilePath; },
                                          [](const AssetSrcUploading& v) { return v.srcFilePath; },
                                          [](const AssetSrcUploadComplete& v) { return v.srcFilePath; },
                                          [](const WaitingForAssetSrcFile&) { return std::string(); });
        m_sourceName->setText(baseName(path));
        m_sourceIcon->setPixmap(sourceKindIcon(path, 40, devicePixelRatioF()));
    }
    // Gap and box together come to 83 while uploading and to 68 when complete. In the remaining
    // states both close, including a file that is loaded but not yet being sent.
    if (const auto* up = src.as<AssetSrcUploading>()) {
        m_statusGap->setTargetHeight(15);
        m_statusBox->setTargetHeight(68);
        m_statusTitle->setText(QStringLiteral("Uploading"));
        m_statusCheck->hide();
        m_progress->show();
        m_progress->setValue(up->progress);
    } else if (src.is<AssetSrcUploadComplete>()) {
        m_statusGap->setTargetHeight(20);
        m_statusBox->setTargetHeight(48);
        m_statusTitle->setText(QStringLiteral("Upload Complete"));
        m_statusCheck->show();
        m_progress->hide();
    } else {
        m_statusGap->setTargetHeight(0);
        m_statusBox->setTargetHeight(0);
        m_statusTitle->clear();
        m_statusCheck->hide();
        m_progress->hide();
    }
    if (loaded && loaded->error) {
        m_errorText->setText(QString::fromStdString(loaded->error->message));
        m_errorBox->setTargetHeight(48);
    } else {
        m_errorText->clear();
        m_errorBox->setTargetHeight(0);
    }
    // The list of file kinds shows only before a choice. After a failure the hint stays hidden and
    // the error text stands in its place.
    m_hint->setVisible(src.is<WaitingForAssetSrcFile>());

    // Thumbnail section.
    {
        // Without the blocker, setChecked() would emit toggled when the value differs, and its
        // handler would call the form again in the middle of drawing the form's own change.
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(s.thumbnailEnabled);
    }
    m_thumbnailZoneColumn->setVisible(s.thumbnailEnabled);
    const ImageUploadState& th = s.thumbnailUploadState;
    std::optional<QColor> background;
    if (s.backgroundHex) {
        // Colour text that cannot be read must not stop the rest of the page from being drawn, so
        // the exception ends here and the picture gets no background.
        try {
            // fromRgba() reads the number as alpha, red, green and blue from the top byte down and
            // keeps the alpha: 0xFF336699 becomes an opaque colour of 51, 102, 153.
            background = QColor::fromRgba(core::text::fromHexString(*s.backgroundHex));
        } catch (const std::exception&) {
            background.reset();
        }
    }
    // The stack is not kept as a member and is reached through the label, whose parent it became
    // in addWidget(). If the label moved into another container, this unchecked cast would be
    // wrong.
    auto* zoneStack = static_cast<QStackedWidget*>(m_thumbnailLabel->parentWidget());
    const auto* failedThumbnail = th.as<ImageFileLoaded>();
    // Only the loaded state is asked for an error. In other states the text becomes empty, which
    // also hides the label, so an old message goes as soon as a new upload begins.
    m_thumbnailError->setText(failedThumbnail && failedThumbnail->error
                                  ? QString::fromStdString(backend::userTextOf(*failedThumbnail->error))
                                  : QString());
    m_thumbnailError->setVisible(!m_thumbnailError->text().isEmpty());
    setTextColor(m_thumbnailLabel, m_thumbnailZone->dragOver() ? primary : muted);
    // The two busy states, loading and uploading, refuse drops and show a text in the row. The
    // loaded and complete states offer the delete button and accept a drop as a replacement. The
    // waiting state accepts drops too but has nothing to delete.
    th.when(
        [&](const ImageWaiting&) {
            zoneStack->setCurrentIndex(0);
            m_thumbnailRow->setCurrentIndex(0);
            m_thumbnailRowText->setText(QStringLiteral("512 x 512\n.png"));
            m_thumbnailZone->setDropsAccepted(true);
        },
        [&](const ImageLoading&) {
            zoneStack->setCurrentIndex(2);
            m_thumbnailRow->setCurrentIndex(0);
            m_thumbnailRowText->setText(QStringLiteral("Loading..."));
            m_thumbnailZone->setDropsAccepted(false);
        },
        [&](const ImageFileLoaded& v) {
            m_thumbnailPicture->setPicture(QString::fromStdString(v.thumbnailFilePath), background);
            zoneStack->setCurrentIndex(1);
            m_thumbnailRow->setCurrentIndex(1);
            m_thumbnailZone->setDropsAccepted(true);
        },
        [&](const ImageUploading& v) {
            m_thumbnailPicture->setPicture(QString::fromStdString(v.thumbnailFilePath), background);
            zoneStack->setCurrentIndex(1);
            m_thumbnailRow->setCurrentIndex(0);
            m_thumbnailRowText->setText(QStringLiteral("Uploading..."));
            m_thumbnailZone->setDropsAccepted(false);
        },
        [&](const ImageUploadComplete& v) {
            m_thumbnailPicture->setPicture(QString::fromStdString(v.thumbnailFilePath), background);
            zoneStack->setCurrentIndex(1);
            m_thumbnailRow->setCurrentIndex(1);
            m_thumbnailZone->setDropsAccepted(true);
        });

    // Footer.
    const ComposableCreationState& creation = s.composableCreationState;
    const bool creating = creation.is<CreatingComposable>();
    // The button draws its disabled look from a missing press action.
    if (s.canCreate() && !creating) {
        m_create->setOnPressed([this] { core::spawn(create(), "create an asset", logger); });
    } else {
        m_create->setOnPressed(nullptr);
    }
    m_create->setLoading(creating);
    m_spinner->setVisible(creating);
    // The spinner is centred again on each call, since the button's size may have changed since
    // the last one. A button 140 wide and a spinner 20 wide put it at x = 60.
    m_spinner->move((m_create->width() - m_spinner->width()) / 2, (m_create->height() - m_spinner->height()) / 2);
}

// Dropped and picked files meet here. A file of an unknown kind is logged and leaves the form as
// it was, so a file chosen earlier stays in place.
void AssetUploadNewAssetPage::loadAssetSrc(const QString& path)
{
    const std::optional<AssetSrcUploadFileType> type = srcFileTypeOf(path);
    if (!type) {
        logger.severe("invalid file " + path.toStdString());
        return;
    }
    if (m_form) {
        // The new state starts without an error, so the next render() clears the message of an
        // earlier failure and shows the file.
        m_form->updateAssetState(AssetSrcLoaded{path.toStdString(), *type, std::nullopt});
    }
}

QCoro::Task<void> AssetUploadNewAssetPage::pickSource()
{
    // The guard is taken before the first wait, while the page surely exists. The page can be
    // deleted while the file dialog is open, and after that even reading m_closed would be
    // invalid.
    const core::AliveGuard alive = aliveGuard(this);
    auto pickers = m_container.read(filePickersProvider);
    // The extension list only narrows what the dialog offers; loadAssetSrc() still decides whether
    // the chosen path is accepted.
    const std::optional<QString> picked = co_await pickers->pickFile(
        this,
        QStringLiteral("Choose a 3D model to upload"),
        {QStringLiteral("blend"), QStringLiteral("glb"), QStringLiteral("usdz"), QStringLiteral("zip")});
    // The guard is tested first because m_closed belongs to the page. An empty result means that
    // no file was chosen, and it changes nothing.
    if (!alive || !picked || m_closed) {
        co_return;
    }
    loadAssetSrc(*picked);
}

// The pick counter moves only once a file is chosen, in takeThumbnail(). Opening the dialog and
// cancelling it therefore leaves an earlier thumbnail still being worked out undisturbed.
QCoro::Task<void> AssetUploadNewAssetPage::pickThumbnail()
{
    const core::AliveGuard alive = aliveGuard(this);
    auto pickers = m_container.read(filePickersProvider);
    const std::optional<QString> picked = co_await pickers->pickFile(
        this, QStringLiteral("Choose a thumbnail to upload"), {QStringLiteral("png")});
    if (!alive || !picked || m_closed) {
        co_return;
    }
    takeThumbnail(*picked);
}

void AssetUploadNewAssetPage::takeThumbnail(const QString& path)
{
    // The number is raised before the coroutine starts and handed to it as its own copy. If one
    // file gets 4 and the next 5, the colour of the first finds 4 against 5 and is dropped, even
    // when it arrives last.
    core::spawn(workOutThumbnail(path, ++m_thumbnailPick), "take a thumbnail", logger);
}

// The path is taken by value because the coroutine goes on after takeThumbnail() has returned,
// when a reference to the caller's string could be dangling.
QCoro::Task<void> AssetUploadNewAssetPage::workOutThumbnail(QString path, std::uint64_t pick)
{
    const core::AliveGuard alive = aliveGuard(this);
    auto clock = m_container.read(core::clockProvider);
    const std::optional<std::uint32_t> colour = co_await palette::backgroundColorOfFile(
        clock, core::toPath(path), std::chrono::seconds(15));
    // A later pick, a removed thumbnail or a closed page wins over this one.
    if (!alive || m_closed || pick != m_thumbnailPick || !m_form) {
        co_return;
    }
    // No colour means the file could not be used as a picture. The form has not been touched yet,
    // so the previous thumbnail and its background remain.
    if (!colour) {
        // Uploading a picture that does not decode would give the asset a
        // thumbnail nobody can see.
        logger.severe("invalid thumbnail " + path.toStdString());
        co_return;
    }
    AssetUploadDialogController* form = m_form.get();
    // The background is set before the upload starts, so a render() set off by updateThumbnail()
    // draws the new picture on its own colour and not on that of the one before.
    form->updateBackgroundHex(core::text::colorToHex(*colour));
    core::spawn(form->updateThumbnail(path.toStdString()), "upload a thumbnail", logger);
}

QCoro::Task<void> AssetUploadNewAssetPage::create()
{
    const core::AliveGuard alive = aliveGuard(this);
    // This plain pointer serves only to start the call. The page may close during the wait and let
    // go of the form, so the pointer is not used again afterwards.
    AssetUploadDialogController* form = m_form.get();
    if (form == nullptr) {
        co_return;
    }
    std::string failure;
    try {
        co_await form->createComposable();
    } catch (const std::exception& e) {
        // The fixed prefix makes the text non-empty even when what() is empty, so an empty failure
        // reliably means success. A message of "timeout" becomes "Exception: timeout".
        failure = std::string("Exception: ") + e.what();
    }
    // This check stands before both outcomes: if the user has left meanwhile, neither the error
    // dialog nor a second closing takes place.
    if (!alive || m_closed) {
        co_return;
    }
    if (!failure.empty()) {
        // After a failure the page stays open with its input, so the user can change something and
        // try again.
        showErrorMessageDialog(this, QString::fromStdString(failure), QStringLiteral("Creation Error"));
        co_return;
    }
    // The value "created" lets a listener of closed tell a finished creation from a cancelled
    // form.
    close(QStringLiteral("created"));
}

// Ends the page and reports a result. A repeated call, or one after dismiss(), does nothing, so
// closed is emitted at most once.
void AssetUploadNewAssetPage::close(const QVariant& result)
{
    if (m_closed) {
        return;
    }
    // The flag is set before the signal, so a slot that calls close() or dismiss() in response
    // returns at once. leave() comes after it, so directly connected slots still find the form in
    // place.
    m_closed = true;
    Q_EMIT closed(result);
    leave();
}

// Takes the page away without emitting closed, so code that waits for that signal hears nothing.
void AssetUploadNewAssetPage::dismiss()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    leave();
}

void AssetUploadNewAssetPage::leave()
{
    // Hiding comes first because deleteLater() leaves the object in place until the event loop
    // runs again; without it the page would stay visible until then.
    hide();
    if (parentWidget()) {
        // From here on, resizes of the window no longer reach a page that is only waiting to be
        // deleted.
        parentWidget()->removeEventFilter(this);
    }
    // The form goes with its last watcher, which aborts what still runs.
    m_form.reset();
    // leave() can run inside a click handler of one of the page's own buttons, so deleting the
    // page directly would destroy the button while its signal is still being delivered.
    deleteLater();
}

} // namespace qh::ui::assets
