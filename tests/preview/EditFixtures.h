#pragma once

#include <QString>

namespace vorlin::test {

// 160x120 moving test pattern with a tone, 10 fps, 4 s; every frame a key frame, so a seek
// lands on the frame asked for.
QString trimClip();

// A 672x502 picture (upright) with known regions, 10 fps, 4 s, every frame a key frame:
// red margins of 60 (left), 40 (right), 50 (top) and 30 (bottom) pixels around four
// quadrants, blue top-left, lime top-right, yellow bottom-left, magenta bottom-right, and a
// 60x60 box in the middle that is cyan from 1 s to 3 s and white otherwise. In a 370x253
// preview the picture is 336x251, exactly half the source in both directions.
// rotated: stored turned a quarter clockwise and tagged rotate=90, so players that
// honour the tag show the same upright picture.
QString regionsClip(bool rotated = false);

inline constexpr int kRegionsWidth = 672, kRegionsHeight = 502;
inline constexpr int kRedLeft = 60, kRedRight = 40, kRedTop = 50, kRedBottom = 30;

} // namespace vorlin::test
