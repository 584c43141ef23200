#pragma once

// Keys of the per-channel entries in pixel transformer option dictionaries.
inline constexpr const char ORVPixelTransformerRedKey[] = "r";
inline constexpr const char ORVPixelTransformerGreenKey[] = "g";
inline constexpr const char ORVPixelTransformerBlueKey[] = "b";
