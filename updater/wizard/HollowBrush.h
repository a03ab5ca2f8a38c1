// The process-wide hollow brush: colour handlers return it to leave a
// control's background unpainted. It holds the stock NULL_BRUSH.
#pragma once
#include "AfxUi.h"

extern CBrush g_brHollow;
