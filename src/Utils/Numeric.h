// Shared numeric helpers: printf into a string, random ranges over the C
// runtime generator, a table-driven square root, a cosine ease and gradient
// noise.
#pragma once
#include <string>

// printf into a string of at most 4,090 characters; a longer result or a
// formatting error gives "".
std::string FormatString(std::string format, ...);
// a + rand()/32767 * (b - a), in single precision.
float RandomRange(float a, float b);
// Square root from a 15-bit mantissa table; for +0 and positive normal numbers.
float FastSqrt(float x);
float CosineEase(float t);
float ImprovedNoise(float x, float y, float z);
// Fills the doubled noise permutation unconditionally.
void InitImprovedNoise();
