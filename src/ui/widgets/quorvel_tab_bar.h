#pragma once
// The scene detail's tab bar, generic over the key of a tab: the tabs in one
// row in the given order (scrolling sideways when too wide), a thin divider
// under the row, and under the selected tab's label a 3-high underline in the
// primary colour whose opacity animates over 240 ms. The bar keeps no
// selection of its own: a press calls back with the tab's key, and only a new
// selected key from the caller moves the underline.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QScrollArea;
class QVariantAnimation;

namespace qh::ui {

class QuorvelTab : public QAbstractButton {
    Q_OBJECT
public:
    QuorvelTab(QWidget* label, QWidget* parent = nullptr);

    void setSelected(bool selected);
    qreal underlineOpacity() const { return m_opacity; }
    // The label's width, measured once after the tab's first frame.
    int underlineWidth() const { return m_underlineWidth; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_label;
    qreal m_opacity = 0;
    int m_underlineWidth = -1;
    QVariantAnimation* m_fade;
};

class QuorvelTabBarBase : public QWidget {
    Q_OBJECT
public:
    int tabCount() const { return int(m_tabs.size()); }
    QuorvelTab* tab(int index) const { return m_tabs.at(size_t(index)); }
    // Shows or hides one tab in its place; a hidden tab is never selected.
    void setTabShown(int index, bool shown);
    bool isTabShown(int index) const { return !tab(index)->isHidden(); }

protected:
    explicit QuorvelTabBarBase(QWidget* parent);
    void addTab(QWidget* label);
    void selectIndex(int index);
    virtual void pressed(int index) = 0;
    void paintEvent(QPaintEvent* event) override;

private:
    QScrollArea* m_scroll;
    QHBoxLayout* m_row;
    std::vector<QuorvelTab*> m_tabs;
    int m_selected = -1;
};

template<typename Key>
class QuorvelTabBar final : public QuorvelTabBarBase {
public:
    QuorvelTabBar(std::vector<std::pair<Key, QWidget*>> tabs, Key selected, std::function<void(const Key&)> onPressed,
                  QWidget* parent = nullptr)
        : QuorvelTabBarBase(parent), m_onPressed(std::move(onPressed))
    {
        for (auto& [key, label] : tabs) {
            m_keys.push_back(key);
            addTab(label);
        }
        setSelected(selected);
    }

    // The caller's selected key; a key of no tab selects none.
    void setSelected(const Key& key)
    {
        int index = -1;
        for (size_t i = 0; i < m_keys.size(); ++i) {
            if (m_keys[i] == key) {
                index = int(i);
            }
        }
        selectIndex(index);
    }

private:
    void pressed(int index) override
    {
        if (m_onPressed) {
            m_onPressed(m_keys.at(size_t(index)));
        }
    }

    std::vector<Key> m_keys;
    std::function<void(const Key&)> m_onPressed;
};

} // namespace qh::ui
