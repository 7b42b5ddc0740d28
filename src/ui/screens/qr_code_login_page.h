#pragma once
// The sign-in page of the small window: for each auth state a spinner, an
// error box with a retry, or the QR code of the login token.

#include "core/provider.h"

#include <QWidget>

#include <chrono>
#include <string>

class QLabel;
class QGraphicsOpacityEffect;
class QTimer;

namespace qh::auth {
class AuthState;
}

namespace qh::ui {

class FlowNavigator;
class SignInPort;

// The QR block: the code on a white plate and its caption, 172 pixels wide.
// It stays fully transparent for its first second (only the spinner beneath
// it shows), then is fully opaque.
class QrBlock : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 172;
    static constexpr int kPlateMargin = 5;
    static constexpr std::chrono::milliseconds kRevealDelay{1000};

    explicit QrBlock(const std::string& loginToken, QWidget* parent = nullptr,
                     std::chrono::milliseconds revealDelay = kRevealDelay);

    bool revealed() const;
    // The plate that holds the code, for tests that read it back.
    QWidget* plate() const { return m_plate; }

private:
    QWidget* m_plate;
    QWidget* m_content;
    QGraphicsOpacityEffect* m_opacity;
};

class QrCodeLoginPage : public QWidget {
    Q_OBJECT
public:
    QrCodeLoginPage(core::ProviderContainer& container, FlowNavigator& navigator, QWidget* parent = nullptr);
    ~QrCodeLoginPage() override;

    // The widget that shows the current state's content.
    QWidget* content() const { return m_content; }

private:
    void showState(const auth::AuthState& state);
    void setContent(QWidget* content);

    core::Watch<SignInPort> m_signIn;
    QWidget* m_contentHost;
    QWidget* m_content = nullptr;
};

} // namespace qh::ui
