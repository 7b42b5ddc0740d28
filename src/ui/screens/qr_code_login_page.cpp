/*
 * Shows one piece of content at a time for the current auth state: a spinner, an error box with a
 * retry, or a QR code block. Each state report goes to showState, which builds a fresh widget and
 * hands it to setContent to replace the previous one. A retry calls the sign-in port with the data
 * of the step that failed, and the page changes again when the port reports a new state. A
 * logged-in state also moves the navigator on to the next window.
 */
#include "ui/screens/qr_code_login_page.h"

#include "auth/auth_state.h"
#include "core/logger.h"
#include "ui/screens/sign_in_port.h"
#include "ui/theme.h"
#include "ui/widgets/error_box.h"
#include "ui/widgets/loading_indicator.h"
#include "ui/widgets/qr_code.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

QH_LOGGER("qr_code_login");

namespace qh::ui {

namespace {

// The white plate under the code: the code's only quiet zone.
class QrPlate : public QWidget {
public:
    explicit QrPlate(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

protected:
    // The translucent background attribute leaves the corners outside the rounded shape unpainted,
    // so what lies beneath shows there.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(QrCodeColors::light));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

} // namespace

// The spinner and the content share one grid cell, so they overlap instead of sitting side by
// side. The code is drawn from the token during construction, and an exception from that leaves
// the constructor; showState catches it.
QrBlock::QrBlock(const std::string& loginToken, QWidget* parent, std::chrono::milliseconds revealDelay)
    : QWidget(parent), m_plate(nullptr), m_content(new QWidget(this)), m_opacity(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("QrBlock"));
    setFixedWidth(kWidth);

    auto* stack = new QGridLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    // The spinner lies under the block the whole time; once the block shows,
    // the plate covers it.
    stack->addWidget(new LoadingIndicator(this), 0, 0, Qt::AlignCenter);
    stack->addWidget(m_content, 0, 0);
    m_content->raise();

    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* plate = new QrPlate(m_content);
    m_plate = plate;
    auto* plateLayout = new QVBoxLayout(plate);
    plateLayout->setContentsMargins(kPlateMargin, kPlateMargin, kPlateMargin, kPlateMargin);
    plateLayout->addWidget(new QrCodeView(loginToken, plate));
    // The margin counts on both sides, so the plate is 2 * 5 = 10 pixels larger than the code in
    // each direction.
    plate->setFixedSize(QrCodeView::kSize + 2 * kPlateMargin, QrCodeView::kSize + 2 * kPlateMargin);
    column->addWidget(plate, 0, Qt::AlignHCenter);

    auto* caption = new QLabel(QStringLiteral("Scan the QR code with the Quorvel app to sign in."), m_content);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setWordWrap(true);
    caption->setAlignment(Qt::AlignCenter);
    caption->setFont(theme::font(theme::TextStyle::bodySmall));
    theme::setLook(caption, theme::look::kTitleLabel);
    caption->setFixedWidth(kWidth);
    column->addWidget(caption, 0, Qt::AlignHCenter);

    // No fade: the block appears at once after the wait.
    m_opacity->setOpacity(0.0);
    // The content widget takes ownership of the effect here, so the effect can be destroyed before
    // the block itself. That is why the timer below holds a QPointer and checks it.
    m_content->setGraphicsEffect(m_opacity);
    QPointer<QGraphicsOpacityEffect> effect = m_opacity;
    // With the block as context object, the timer's call is dropped if the block is destroyed
    // during the wait.
    QTimer::singleShot(revealDelay, this, [effect] {
        if (effect) {
            effect->setOpacity(1.0);
        }
    });
}

bool QrBlock::revealed() const
{
    // The opacity is only ever set to 0.0 or 1.0 here, so this turns true in a single step when
    // the timer fires.
    return m_opacity->opacity() >= 1.0;
}

QrCodeLoginPage::QrCodeLoginPage(core::ProviderContainer& container, FlowNavigator& navigator, QWidget* parent)
    : QWidget(parent), m_contentHost(new QWidget(this))
{
    logger.fine("Building QRCodeLogin");
    setObjectName(QStringLiteral("QRCodeLogin"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 12);
    layout->setSpacing(0);
    // The window has no title bar; this title stands in for it.
    auto* title = new QLabel(QStringLiteral("Quorvel"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title->setFont(theme::font(theme::TextStyle::caption));
    theme::setLook(title, theme::look::kTitleLabel);
    layout->addWidget(title, 0);
    layout->addWidget(m_contentHost, 1);
    // This layout must exist before any state is shown, because setContent casts the host's layout
    // to a grid without checking it.
    auto* hostLayout = new QGridLayout(m_contentHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);

    m_signIn = container.listen(
        signInPortProvider,
        [this, &navigator](const auth::AuthState& state) {
            showState(state);
            // The switch comes after showState, so nothing in this callback touches the page once
            // the navigator has taken over.
            if (state.is<auth::AuthStateLoggedIn>()) {
                navigator.enterDozizeri();
            }
        },
        core::Subscribe::withCurrent);
}

QrCodeLoginPage::~QrCodeLoginPage() = default;

// Takes a new widget whose parent is the host. The old one is hidden at once, so it takes no room
// in the shared cell, but is deleted only from the event loop: the change may have been set off by
// a tap on that very widget, whose handler is then still running.
void QrCodeLoginPage::setContent(QWidget* content)
{
    if (m_content != nullptr) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    static_cast<QGridLayout*>(m_contentHost->layout())->addWidget(content, 0, 0, Qt::AlignCenter);
    content->show();
}

// The four states that carry an error show a spinner while it is unset and an error box once it is
// set. The handlers run during this call, so they may capture locals by reference; only the retry
// actions outlive it.
void QrCodeLoginPage::showState(const auth::AuthState& state)
{
    // The retry actions hold what they need by value: the state they were
    // made for may be gone by the time the box is tapped.
    auto port = m_signIn.shared();
    auto error = [this](const QString& title, const std::string& message, std::function<void()> retry) {
        setContent(new ErrorBox(title, QString::fromStdString(message), std::move(retry), m_contentHost));
    };
    auto loading = [this] { setContent(new LoadingIndicator(m_contentHost)); };

    state.when(
        [&](const auth::AuthStateLoggingInAnonymous& s) {
            if (!s.error) {
                return loading();
            }
            error(QStringLiteral("Failed to sign in anonymously"), s.error->message(),
                  [port] { port->loginAnonymously(kRetryUiDelay); });
        },
        [&](const auth::AuthStateFetchingLoginToken& s) {
            if (!s.error) {
                return loading();
            }
            // The retry repeats just this step with the same anonymous user, so the sign-in does
            // not start over from the beginning.
            error(QStringLiteral("Failed to fetch login token"), s.error->message(),
                  [port, user = s.firebaseAnonymousUser] { port->fetchLoginToken(user, kRetryUiDelay); });
        },
        [&](const auth::AuthStateWaitingForVerification& s) {
            // The code stays up with an expired token too: the channel
            // subscribes again for the same one.
            try {
                // The block is built before setContent is entered, so if it throws, the old
                // content is still in place for the error box to replace. Each report of this
                // state builds a new block, whose 1000 ms wait starts afresh.
                setContent(new QrBlock(s.loginToken, m_contentHost));
            } catch (const std::exception& e) {
                logger.severe(std::string("the login QR code could not be drawn: ") + e.what());
                error(QStringLiteral("Failed to fetch login token"), e.what(), [port, user = s.firebaseAnonymousUser] {
                    port->fetchLoginToken(user, kRetryUiDelay);
                });
            }
        },
        [&](const auth::AuthStateFetchingAuthToken& s) {
            if (!s.error) {
                return loading();
            }
            error(QStringLiteral("Failed to fetch auth token"), s.error->message(),
                  [port, user = s.firebaseAnonymousUser, uid = s.uid] {
                      port->fetchAuthToken(user, uid, kRetryUiDelay);
                  });
        },
        [&](const auth::AuthStateLoggingIn& s) {
            if (!s.error) {
                return loading();
            }
            // The retry keeps the custom token already received, so only the final sign-in is
            // repeated and no token is fetched again.
            error(QStringLiteral("Failed to sign in with custom token"), s.error->message(),
                  [port, token = s.customToken, user = s.firebaseAnonymousUser] {
                      port->loginWithCustomToken(token, user, kRetryUiDelay);
                  });
        },
        // Uninitialized, signed in anonymously (the token is being asked
        // for next), signed in (the window is about to switch), signed out.
        [&](const auto&) { loading(); });
}

} // namespace qh::ui
