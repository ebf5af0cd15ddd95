// wave.h - the wave display: the band, the bank of eight pre-shifted images
// of the band picture, the plane scroller, and the gauges and palette.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pc98.h"

constexpr int SW = SCREEN_W;  // screen width, and the wave period, in pixels
constexpr int SH = 92;        // wave amplitude in pixels
constexpr int SWW = 40;       // replication step of the band: 5 bytes

constexpr int BANK_IMAGES = 8;
constexpr int BANK_TOP = 100;                      // first row of a bank image
constexpr int BANK_ROWS = 200;                     // rows 100..299
constexpr int BANK_BYTES = BANK_ROWS * ROW_BYTES;  // 16000
constexpr int WORK_TOP = 90;                       // rows the row operations touch
constexpr int WORK_BOTTOM = 309;

// Wave tables, 640 entries each: the centre line's displacement and its unit
// normal, pointing down the screen.
extern double* ss;
extern double* dlxs;
extern double* dlys;

// The wave bank: entry k is the band picture rotated left by 7 - k pixels,
// or null when no memory could be had for it.
extern unsigned char* bs[BANK_IMAGES];
// Where a bank image comes from; replaceable so that a missing image can be
// tried. Gives null when there is no memory.
extern unsigned char* (*bank_alloc)(size_t bytes);

// The pixel position last loaded into each plane; -1 before the first.
extern int16_t old_pos[PLANE_COUNT];
// Segments of planes 0..3.
extern const uint16_t planes[PLANE_COUNT];

void DrawSyncLine(int16_t offset);
void DrawEllipse(double cx, double cy, double v1x, double v1y, double v2x, double v2y);

// The preparation of the bank: the band in the planes, five CopyLines, and
// eight images saved into entries 7 down to 0 with a ShiftLines between two.
void BuildWaveBank();

void CopyLines();
void ShiftLines();
unsigned char* BinarySave();

void DrawSL(int16_t plane, double phase);
void BinaryLoad(int16_t off, int16_t plane);
// The pixel position 0..639 of a phase in degrees; -1 for a phase that is
// not a finite number.
int16_t PhasePosition(double phase);

void PaletteSet();
void DrawGages();
