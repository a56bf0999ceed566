// SPDX-License-Identifier: Apache-2.0
//
// The record layouts shared with callers. On a 32-bit build every field is 32 bits and the
// offsets below are the fixed ones; compile this file with -m32 to check them. On 64-bit
// builds only the field order is checked, since pointers are wider there.
#include <cstddef>
#include <cstdint>

#include "qimg/kernel.h"

// Pins the size and field positions of the library's records while compiling, so a field that is
// added, moved or resized stops the build. AT compares one offsetof with a byte number and puts
// the type and field into the message. The 32-bit branch states exact numbers, the other branch
// states relations that hold with wider pointers, and the records after the branches are checked
// in both. Nothing is tested at run time: main exists so that the file links as a program.
#define AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

#if UINTPTR_MAX == 0xFFFFFFFFu
// Not each field is listed. One without a line is held in place by its neighbours: something
// inserted between StructSize and Data would move Data away from 8.
AT(BitmapHandle, StructSize, 0);
AT(BitmapHandle, Data, 8);
AT(BitmapHandle, Width, 12);
AT(BitmapHandle, Height, 16);
AT(BitmapHandle, BitsPerPixel, 20);
AT(BitmapHandle, BytesPerLine, 24);
AT(BitmapHandle, Flags, 36);
AT(BitmapHandle, ColorCount, 40);
AT(BitmapHandle, Palette, 44);
AT(BitmapHandle, ViewPerspective, 48);
AT(BitmapHandle, Order, 52);
AT(BitmapHandle, Region, 68);
AT(BitmapHandle, XResolution, 72);
AT(BitmapHandle, YResolution, 76);
AT(BitmapHandle, LowBit, 104);
AT(BitmapHandle, HighBit, 108);
AT(BitmapHandle, Lut, 112);
AT(BitmapHandle, LutLength, 116);
AT(BitmapHandle, MinVal, 124);
AT(BitmapHandle, MaxVal, 128);
AT(BitmapHandle, PaintLowBit, 132);
AT(BitmapHandle, PaintHighBit, 136);
// The last offset checked ends at byte 140. The 28 bytes after it are guarded by this total alone.
static_assert(sizeof(BitmapHandle) == 168, "BitmapHandle size");

// Bounds is a RECT of 16 bytes, so RowIndexBytes follows at 72 + 16 = 88.
AT(RegionData, Bounds, 72);
AT(RegionData, RowIndexBytes, 88);
AT(RegionData, RowIndex, 92);
AT(RegionData, SegmentBytes, 96);
AT(RegionData, Segments, 100);
static_assert(sizeof(RegionData) == 104, "RegionData size");

AT(StapleOptions, Location, 16);
AT(StapleOptions, ChangesBitmap, 20);
AT(StapleOptions, ChangesRegion, 28);
static_assert(sizeof(StapleOptions) == 32, "StapleOptions size");
AT(LineRemoveOptions, RemoveType, 32);
// Here and in BorderRemoveOptions the region comes before the bitmap; in the other option records
// the bitmap comes first. The order cannot be carried over from one record to another.
AT(LineRemoveOptions, ChangesRegion, 36);
AT(LineRemoveOptions, ChangesBitmap, 40);
AT(LineRemoveOptions, ChangesBitmapStructSize, 44);
static_assert(sizeof(LineRemoveOptions) == 48, "LineRemoveOptions size");
AT(ObjectOptions, MaxHeight, 20);
AT(ObjectOptions, ChangesBitmap, 24);
AT(ObjectOptions, ChangesBitmapStructSize, 28);
AT(ObjectOptions, ChangesRegion, 32);
static_assert(sizeof(ObjectOptions) == 36, "ObjectOptions size");
AT(HolePunchOptions, Location, 32);
AT(HolePunchOptions, ChangesBitmap, 36);
AT(HolePunchOptions, ChangesBitmapStructSize, 40);
AT(HolePunchOptions, ChangesRegion, 44);
static_assert(sizeof(HolePunchOptions) == 48, "HolePunchOptions size");
AT(InvertedTextOptions, MaxBlackPercent, 20);
AT(InvertedTextOptions, ChangesBitmap, 24);
AT(InvertedTextOptions, ChangesRegion, 32);
static_assert(sizeof(InvertedTextOptions) == 36, "InvertedTextOptions size");
AT(BorderRemoveOptions, Variance, 20);
AT(BorderRemoveOptions, ChangesRegion, 24);
AT(BorderRemoveOptions, ChangesBitmap, 28);
AT(BorderRemoveOptions, ChangesBitmapStructSize, 32);
static_assert(sizeof(BorderRemoveOptions) == 36, "BorderRemoveOptions size");
AT(SmoothOptions, Length, 8);
AT(SmoothOptions, ChangesBitmap, 12);
AT(SmoothOptions, ChangesBitmapStructSize, 16);
AT(SmoothOptions, ChangesRegion, 20);
static_assert(sizeof(SmoothOptions) == 24, "SmoothOptions size");
AT(FTArray, Width, 4);
AT(FTArray, Height, 8);
AT(FTArray, Data, 12);
// Data starts at 12 and one FTComplex takes 16 bytes, which makes 28. Space for n elements is
// therefore sizeof(FTArray) + (n - 1) * 16 at the least.
static_assert(sizeof(FTArray) == 28, "FTArray size: the head and one spare element");
AT(SearchMarkOptions, Type, 4);
AT(SearchMarkOptions, Width, 8);
AT(SearchMarkOptions, Height, 12);
AT(SearchMarkOptions, MinScale, 16);
AT(SearchMarkOptions, MaxScale, 20);
// The RECT is embedded, not pointed to, so MaxMarks comes 16 bytes later, at 40.
AT(SearchMarkOptions, Rect, 24);
AT(SearchMarkOptions, MaxMarks, 40);
AT(SearchMarkOptions, Marks, 44);
AT(SearchMarkOptions, FoundCount, 48);
static_assert(sizeof(SearchMarkOptions) == 52, "SearchMarkOptions size");
#else
static_assert(offsetof(SearchMarkOptions, MaxMarks) < offsetof(SearchMarkOptions, Marks));
static_assert(offsetof(SearchMarkOptions, Marks) < offsetof(SearchMarkOptions, FoundCount));
static_assert(offsetof(BitmapHandle, Data) < offsetof(BitmapHandle, Width));
static_assert(offsetof(BitmapHandle, Region) < offsetof(BitmapHandle, XResolution));
// A lower bound rather than an equality, since alignment may push Data beyond the 12 bytes in
// front of it.
static_assert(offsetof(FTArray, Data) >= 12 && sizeof(FTComplex) == 16);
static_assert(offsetof(BitmapHandle, Lut) < offsetof(BitmapHandle, LutLength));
// The field's own four bytes must still lie inside the record.
static_assert(offsetof(BitmapHandle, PaintHighBit) + 4 <= sizeof(BitmapHandle));
// Segments is the last member and no padding follows it, whatever the pointer width.
static_assert(offsetof(RegionData, Segments) + sizeof(void*) == sizeof(RegionData));
#endif

static_assert(sizeof(RowIndexEntry) == 8, "RowIndexEntry size");
// RegionData and SearchMarkOptions embed a RECT, so their offsets rest on these sizes.
static_assert(sizeof(RECT) == 16 && sizeof(POINT) == 8 && sizeof(RGBQUAD) == 4, "Windows types");

// Records of the gray operations: no pointers, the same on every build.
AT(LutDescriptor, EntryCount, 4);
// The three listed fields and the four bytes before them fill the 16 bytes exactly, which leaves
// no room for padding.
AT(LutDescriptor, FirstValue, 8);
AT(LutDescriptor, EntryBits, 12);
static_assert(sizeof(LutDescriptor) == 16, "LutDescriptor size");
AT(ColorizeEntry, Color, 4);
AT(ColorizeEntry, RangeEnd, 8);
static_assert(sizeof(ColorizeEntry) == 12, "ColorizeEntry size");
// Page records: no pointers either.
AT(SliceOptions, MaxAngle, 4);
AT(SliceOptions, Fill, 8);
AT(SliceOptions, Flags, 12);
static_assert(sizeof(SliceOptions) == 16, "SliceOptions size");


int main() { return 0; }
