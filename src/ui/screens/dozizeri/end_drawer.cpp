/*
 * Slides a panel in from the right edge over a darkened backdrop and fills it with the column that
 * the watched mode asks for. Content and visibility are separate: showMode() swaps the column
 * whether the drawer is open or not, while open() and close() set m_open and start the slide. The
 * animation writes m_progress, from 0 (shut) to 1 (fully out), and both the panel's position and
 * the backdrop's strength follow from it.
 */
#include "ui/screens/dozizeri/end_drawer.h"

#include "core/logger.h"
#include "ui/screens/dozizeri/dozizeri_pages.h"
#include "ui/screens/dozizeri/software_connections_column.h"
#include "ui/screens/jobs/processing_jobs_column.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

QH_LOGGER("end_drawer");

namespace qh::ui {

EndDrawer::EndDrawer(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_panel(new QWidget(this)), m_slide(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("EndDrawer"));
    setFocusPolicy(Qt::StrongFocus);
    m_panel->setObjectName(QStringLiteral("endDrawerPanel"));
    m_panel->setAutoFillBackground(true);
    QPalette pal = m_panel->palette();
    pal.setColor(QPalette::Window, theme::color(theme::kDark.surface));
    m_panel->setPalette(pal);
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    m_slide->setDuration(250);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        place();
        update();
    });
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        // The same animation runs both ways, so m_open tells which one ended; the drawer is hidden
        // only after sliding shut.
        if (!m_open) {
            hide();
        }
    });
    hide();
    // The first call may build a column at once, so the panel and its layout have to be ready by
    // now.
    m_modeWatch = container.listen(
        endTabModeProvider,
        [this](const std::optional<EndTabMode>& mode) { showMode(mode); },
        core::Subscribe::withCurrent);
}

void EndDrawer::showMode(const std::optional<EndTabMode>& mode)
{
    // An unchanged mode keeps its column, and with it whatever state that widget holds.
    if (mode == m_mode && (m_content != nullptr || !mode)) {
        return;
    }
    m_mode = mode;
    if (m_content != nullptr) {
        m_content->hide();
        // Deletion waits for the event loop, because the mode may change from within a handler of
        // the column itself.
        m_content->deleteLater();
        m_content = nullptr;
    }
    if (!mode) {
        return;
    }
    if (mode->kind() == EndTabMode::Kind::jobs) {
        auto* column = makeJobsColumn(m_container, m_panel);
        if (auto* jobs = qobject_cast<ProcessingJobsColumn*>(column)) {
            connect(jobs, &ProcessingJobsColumn::closeRequested, this, &EndDrawer::close);
        }
        m_content = column;
    } else {
        auto* column = new SoftwareConnectionsColumn(m_container, m_panel);
        connect(column, &SoftwareConnectionsColumn::closeRequested, this, &EndDrawer::close);
        m_content = column;
    }
    m_panel->layout()->addWidget(m_content);
    m_content->show();
}

void EndDrawer::open()
{
    if (parentWidget() != nullptr) {
        // The geometry is refreshed on opening because the parent does not resize the drawer while
        // it is hidden.
        setGeometry(parentWidget()->rect());
    }
    const bool wasOpen = m_open;
    logger.fine(std::string("open end drawer mode=") + (m_mode ? m_mode->toString() : "null"));
    m_open = true;
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    if (!wasOpen) {
        m_slide->stop();
        // Starting from the current progress lets a drawer caught halfway shut turn round without
        // a jump; one that is already open is just raised and focused.
        m_slide->setStartValue(m_progress);
        m_slide->setEndValue(1.0);
        m_slide->start();
    }
}

void EndDrawer::close()
{
    if (!m_open) {
        return;
    }
    m_open = false;
    m_slide->stop();
    m_slide->setStartValue(m_progress);
    m_slide->setEndValue(0.0);
    m_slide->start();
}

void EndDrawer::place()
{
    // A window narrower than kWidth gets a panel of its own width. For a 400 px panel in a 1000 px
    // drawer, progress 0.5 gives x = 800, so half of it shows.
    const int w = std::min(kWidth, width());
    const int x = width() - static_cast<int>(w * m_progress);
    m_panel->setGeometry(x, 0, w, height());
}

void EndDrawer::resizeEvent(QResizeEvent*)
{
    place();
}

void EndDrawer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor barrier = theme::color(theme::Roles::backdrop);
    // The backdrop fades with the slide: alpha is 69 at half progress and 138 when fully open.
    barrier.setAlpha(static_cast<int>(138 * m_progress));
    p.fillRect(rect(), barrier);
}

void EndDrawer::mousePressEvent(QMouseEvent* event)
{
    // The panel takes its own clicks; one that reaches here fell beside it.
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        close();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void EndDrawer::keyPressEvent(QKeyEvent* event)
{
    // Escape arrives here because open() takes the focus; other keys go on to the default
    // handling.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace qh::ui
