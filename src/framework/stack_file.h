// Stack files: 3-d grids [row][column][level] as ASCII text (twelve header
// lines, then one value per line) or as binary files of double or single
// precision (IEEE 754, little-endian) with a twelve-value header.
//
// modelobject::ReadStack and WriteStack (stack_file.cpp) use the pieces
// declared here; the failure codes are those of the grid files.
#pragma once

#include <cstddef>

#include "framework/grid_file.h"

enum class StackFileKind { kAscii, kDouble, kSingle, kTooShort, kUnknown };

// The kind of a stack file from its first `length` bytes (at most a whole
// double-precision header), tested in this order: "stack" (ASCII); a sixth
// 8-byte value of exactly -9999 (double); a sixth 4-byte value of exactly
// -9999 (single). The binary kinds are also recognised by the nodata value
// of the model (`modelNodata`), which the writer puts there, so that every
// stack the model writes can be read back. A file too short for a
// double-precision header that is not a single-precision one is kTooShort.
StackFileKind DetectStackFileKind(const unsigned char* head, std::size_t length,
                                  double modelNodata);
