#pragma once
// The main window's page. For now it shows who is signed in and offers the
// sign-out; it sends the flow back to the sign-in window when the user is
// signed out, from here or from anywhere else.

#include "core/provider.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace qh::ui {

class FlowNavigator;
class SignInPort;
class SignedInCreatorPort;

class MainPage : public QWidget {
    Q_OBJECT
public:
    MainPage(core::ProviderContainer& container, FlowNavigator& navigator, QWidget* parent = nullptr);
    ~MainPage() override;

    QString creatorName() const;
    QPushButton* signOutButton() const { return m_signOut; }

private:
    core::Watch<SignInPort> m_signIn;
    core::Watch<SignedInCreatorPort> m_creator;
    QLabel* m_avatar;
    QLabel* m_name;
    QLabel* m_username;
    QPushButton* m_signOut;
};

} // namespace qh::ui
