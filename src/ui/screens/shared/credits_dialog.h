#pragma once
// The balance per token type and the total, at the top-right corner of the
// window. Opening it fetches the profile again, so the figures catch up
// while it shows.

#include "core/provider.h"
#include "media/flow_optimistic_balance_controller.h"
#include "model/token_type.h"

#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace qh::ui {

// The dialog's label of a token type and its place in the list; none for
// the system's own tokens, which are never listed.
struct TokenTypeRow {
    QString label;
    int rank;
};
std::optional<TokenTypeRow> tokenTypeRow(model::TokenType type);

// The listed rows of a wallet, in rank order: (label, amount text).
std::vector<std::pair<QString, QString>> creditsRows(const model::RenderTokenWalletBalance& wallet);

class CreditsBlock : public QWidget {
    Q_OBJECT
public:
    explicit CreditsBlock(core::ProviderContainer& container, QWidget* parent = nullptr);
    // The rows shown now: (label, amount).
    std::vector<std::pair<QString, QString>> rows() const { return m_rows; }
    QString balanceText() const;
    // The row widget of a token type's label, none while it is not listed.
    QWidget* item(const QString& label) const;

Q_SIGNALS:
    void contentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // One token type's row: made when the type is first listed and then
    // told its amount, so a balance update keeps the rows on screen.
    struct Item {
        QString label;
        QWidget* row;
        QLabel* amount;
    };

    void showBalance(const media::FlowOptimisticBalanceState& state);
    Item makeItem(const QString& label);

    std::vector<Item> m_itemRows;
    QVBoxLayout* m_items;
    QWidget* m_itemBox;
    QLabel* m_balance;
    std::vector<std::pair<QString, QString>> m_rows;
    core::Watch<media::FlowOptimisticBalanceController> m_watch;
};

class CreditsDialogPage : public QWidget {
    Q_OBJECT
public:
    explicit CreditsDialogPage(core::ProviderContainer& container, QWidget* parent = nullptr);
    CreditsBlock* block() const { return m_block; }

private:
    CreditsBlock* m_block;
};

class CreditsDialog : public QWidget {
    Q_OBJECT
public:
    explicit CreditsDialog(core::ProviderContainer& container, QWidget* parent = nullptr);
    CreditsDialogPage* page() const { return m_page; }

private:
    void fitContent();

    CreditsDialogPage* m_page;
};

} // namespace qh::ui
