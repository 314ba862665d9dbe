// Drawing a VectorIcon into a rectangle of a widget or image, anti-aliased,
// keeping the picture's aspect ratio and centring it.
//
// Threading: call from the thread that owns the painter; keeps no state.
#pragma once

#include <optional>

#include "icons/vector_icon.h"

class QPainter;
class QRect;

namespace sorvanta::icons {

// Draws `icon` scaled to fit `target` (device pixels, already scaled for the
// screen's DPI) and centred in it. Paints no background. Draws nothing when
// `icon` is null, the target is empty or the icon's width or height is not
// a positive finite number. When given, `strokeOverride` replaces every
// shape's stroke colour and `fillOverride` every shape's fill colour (a
// selected category button draws its icon in white this way). The painter's
// state is restored before returning.
void drawVectorIcon(QPainter& painter, const QRect& target, const VectorIcon* icon,
                    std::optional<Colour> strokeOverride = std::nullopt,
                    std::optional<Colour> fillOverride = std::nullopt);

}  // namespace sorvanta::icons
