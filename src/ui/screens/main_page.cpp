/*
 * Builds the page a signed-in user sees: a header row over a centred card with avatar, names and a
 * sign-out button. The constructor creates the widgets first and subscribes last, because both
 * listeners ask for the current value and write into those widgets. One listener fills in the
 * creator's details, the other follows the auth state. A click on the button only asks the port to
 * sign out; the page is left when the logged-out state comes back through the listener.
 */
#include "ui/screens/main_page.h"

#include "core/logger.h"
#include "ui/screens/sign_in_port.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QH_LOGGER("dozizeri");

namespace qh::ui {

namespace {

// Trimming comes first, so " ada" gives "A", while a name that is empty or all whitespace gives
// "?".
QString initialOf(const std::string& name)
{
    const QString text = QString::fromStdString(name).trimmed();
    return text.isEmpty() ? QStringLiteral("?") : text.left(1).toUpper();
}

} // namespace

// The auth listener and its later calls hold the navigator by reference, so the navigator must
// outlive this page's subscription.
MainPage::MainPage(core::ProviderContainer& container, FlowNavigator& navigator, QWidget* parent)
    : QWidget(parent), m_avatar(new QLabel(this)), m_name(new QLabel(this)), m_username(new QLabel(this)),
      m_signOut(new QPushButton(QStringLiteral("Sign out"), this))
{
    logger.fine("Building Dozizeri");
    setObjectName(QStringLiteral("Dozizeri"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 24);

    auto* header = new QHBoxLayout;
    auto* appName = new QLabel(QStringLiteral("Quorvel Hub"), this);
    appName->setFont(theme::font(theme::TextStyle::titleLarge));
    appName->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    header->addWidget(appName);
    header->addStretch(1);
    outer->addLayout(header);
    outer->addStretch(1);

    auto* card = new QFrame(this);
    // The style sheet below selects by this name. Without the selector the border and background
    // would also cascade to the labels inside the card.
    card->setObjectName(QStringLiteral("accountCard"));
    card->setFixedWidth(360);
    card->setStyleSheet(QStringLiteral("#accountCard { background: rgba(44, 44, 46, 153); border-radius: 16px;"
                                       " border: 1px solid rgba(255, 255, 255, 20); }"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(8);

    m_avatar->setFixedSize(64, 64);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_avatar->setFont(theme::font(26, QFont::Medium));
    // The radius is half of the fixed 64 pixel side, which turns the square label into a circle;
    // change the two together.
    m_avatar->setStyleSheet(QStringLiteral("background: #316BFF; color: #FFFFFF; border-radius: 32px;"));
    // The label was created as a child of the page. Adding it to the card's layout makes the card
    // its parent, as happens with the other members placed in this column.
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    column->addSpacing(6);

    auto* caption = new QLabel(QStringLiteral("Signed in as"), card);
    caption->setFont(theme::font(theme::TextStyle::bodySmall));
    caption->setStyleSheet(QStringLiteral("color: #9E9EA6;"));
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);

    m_name->setObjectName(QStringLiteral("creatorName"));
    m_name->setFont(theme::font(theme::TextStyle::titleLarge));
    m_name->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setWordWrap(true);
    column->addWidget(m_name);

    m_username->setObjectName(QStringLiteral("creatorUsername"));
    m_username->setFont(theme::font(theme::TextStyle::bodyMedium));
    m_username->setStyleSheet(QStringLiteral("color: #808080;"));
    m_username->setAlignment(Qt::AlignCenter);
    column->addWidget(m_username);
    column->addSpacing(14);

    m_signOut->setObjectName(QStringLiteral("signOut"));
    m_signOut->setCursor(Qt::PointingHandCursor);
    m_signOut->setMinimumHeight(38);
    m_signOut->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(116, 116, 128, 61); color: #FFFFFF; border: none; border-radius: 10px;"
        " padding: 8px 20px; font-size: 14px; }"
        "QPushButton:hover { background: rgba(116, 116, 128, 92); }"
        "QPushButton:pressed { background: rgba(116, 116, 128, 46); }"
        "QPushButton:disabled { color: #808080; }"));
    column->addWidget(m_signOut);

    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(card);
    centre->addStretch(1);
    outer->addLayout(centre);
    // Stretch 1 above the card and 2 below puts it above the middle: of 300 spare pixels, 100 go
    // above and 200 below.
    outer->addStretch(2);

    m_creator = container.listen(
        signedInCreatorPortProvider,
        [this](const std::optional<SignedInCreator>& creator) {
            if (creator) {
                m_avatar->setText(initialOf(creator->name));
                m_name->setText(QString::fromStdString(creator->name));
                // An empty username leaves the label blank instead of showing a lone "@"; "ada"
                // becomes "@ada".
                m_username->setText(creator->username.empty() ? QString()
                                                              : QStringLiteral("@") +
                                                                    QString::fromStdString(creator->username));
            } else {
                m_avatar->setText(QString());
                m_name->setText(QStringLiteral("Loading profile\u2026"));
                m_username->clear();
            }
        },
        core::Subscribe::withCurrent);

    // The current state counts: a sign-out that landed while the window was
    // growing still sends the flow back.
    m_signIn = container.listen(
        signInPortProvider,
        [this, &navigator](const auth::AuthState& state) {
            // This also undoes the disabling done by a click: the button comes back only when a
            // logged-in state is reported again.
            m_signOut->setEnabled(state.is<auth::AuthStateLoggedIn>());
            if (state.is<auth::AuthStateLoggedOut>()) {
                navigator.enterAuthFlow();
            }
        },
        core::Subscribe::withCurrent);

    connect(m_signOut, &QPushButton::clicked, this, [this] {
        // Disabled before the port is called, so a second click cannot ask twice, and a state
        // reported during the call still has the last word on the button.
        m_signOut->setEnabled(false);
        if (auto port = m_signIn.shared()) {
            port->signOut();
        }
    });
}

MainPage::~MainPage() = default;

// Reads the label itself, so it returns the loading text while there is no creator.
QString MainPage::creatorName() const
{
    return m_name->text();
}

} // namespace qh::ui
