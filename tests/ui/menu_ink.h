#pragma once
// Colours read off grabs. The colour an open menu draws an entry's text in
// is the pixel of the entry, in a grab of the menu window, that differs most
// from the entry's background (the text's most covered pixel).

#include <QAction>
#include <QColor>
#include <QImage>
#include <QMenu>

#include <cstdlib>

namespace qh::test {

inline int colourDistance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

inline QColor menuEntryInk(QMenu& menu, QAction* action)
{
    const QImage img = menu.grab().toImage();
    const qreal ratio = img.devicePixelRatio();
    const QRect r = menu.actionGeometry(action);
    const QRect box(QPoint(static_cast<int>(r.left() * ratio), static_cast<int>(r.top() * ratio)),
                    QPoint(static_cast<int>(r.right() * ratio), static_cast<int>(r.bottom() * ratio)));
    const QColor background = img.pixelColor(box.left() + 2, box.top() + 2);
    QColor ink = background;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (colourDistance(c, background) > colourDistance(ink, background)) {
                ink = c;
            }
        }
    }
    return ink;
}

// True when `ink` is nearer `wanted` than `other`.
inline bool nearer(QColor ink, QColor wanted, QColor other)
{
    return colourDistance(ink, wanted) < colourDistance(ink, other);
}

} // namespace qh::test
