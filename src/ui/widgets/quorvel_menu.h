#pragma once
// The app's context menu. The application style sheet draws it; an entry
// marked destructive (one that deletes) is drawn in the theme's error colour,
// the others in the on-surface colour.

#include <QMenu>

class QAction;
class QStyleOptionMenuItem;

namespace qh::ui {

class QuorvelMenu : public QMenu {
    Q_OBJECT
public:
    explicit QuorvelMenu(QWidget* parent = nullptr);

    // Marks an entry that deletes, so it is drawn in the error colour.
    static void markDestructive(QAction* action);
    static bool isDestructive(const QAction* action);

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

} // namespace qh::ui
