// The drawing space's sizes, points and rectangles are foundation types.
#pragma once

#include "platform/foundation/geometry.h"
