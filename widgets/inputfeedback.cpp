/*
 * Returns copies of the default palette with Base, the background of text entry fields, tinted red
 * or yellow.
 */
#include "widgets/inputfeedback.h"

#include <QColor>

namespace {

QPalette paletteWithBase(const QColor& color)
{
    QPalette palette;
    palette.setColor(QPalette::Base, color);
    return palette;
}

}  // namespace

QPalette errorInputPalette()
{
    return paletteWithBase(QColor(225, 172, 172));
}

QPalette warningInputPalette()
{
    return paletteWithBase(QColor(255, 255, 192));
}
