#pragma once
// The first page of the app: a spinner until the auth state says which
// window comes next.

#include "core/provider.h"

#include <QWidget>

namespace qh::ui {

class FlowNavigator;
class SignInPort;

class LandingPage : public QWidget {
    Q_OBJECT
public:
    LandingPage(core::ProviderContainer& container, FlowNavigator& navigator, QWidget* parent = nullptr);
    ~LandingPage() override;

private:
    core::Watch<SignInPort> m_signIn;
};

} // namespace qh::ui
