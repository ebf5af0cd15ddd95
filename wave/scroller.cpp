// scroller.cpp - shows a phase angle in a plane. 360 degrees are one wave
// period, 640 pixels; position p shows the band picture rotated right by
// p - 7 pixels. A plane is rewritten only when its position changes.
#include <cmath>
#include <cstring>

#include "wave/wave.h"

int16_t old_pos[PLANE_COUNT] = {-1, -1, -1, -1};
const uint16_t planes[PLANE_COUNT] = {SEG_PLANE0, SEG_PLANE1, SEG_PLANE2, SEG_PLANE3};

namespace {

const int kLoaded = pc98_at_load([] {
  for (int16_t& p : old_pos) p = -1;
});

}  // namespace

int16_t PhasePosition(double phase) {
  if (!std::isfinite(phase)) return -1;
  // The pixel count, truncated toward zero, then reduced exactly: fmodl is
  // exact for every count, so many turns of spin never jump.
  const long double count = truncl(x87(x87((long double)phase / 360.0f) * 640.0f));
  const int16_t pos = int16_t(fmodl(count, SW));
  return int16_t(((pos % SW) + SW) % SW);
}

void DrawSL(int16_t plane, double phase) {
  const int16_t pos = PhasePosition(phase);
  if (pos < 0) return;  // not a number: the plane stays as it is
  if (old_pos[plane] != pos) {
    BinaryLoad(pos, plane);
    old_pos[plane] = pos;
  }
}

void BinaryLoad(int16_t off, int16_t plane) {
  const int16_t page = off % 8;
  const int16_t offset = (off / 8) % ROW_BYTES;
  unsigned char* tag = MK_FP(planes[plane % PLANE_COUNT], BANK_TOP * ROW_BYTES);
  const unsigned char* bin = bs[page];
  if (bin == nullptr) return;
  if (offset == 0) {
    memcpy(tag, bin, BANK_BYTES);
    return;
  }
  // One copy shifted by `offset` bytes puts every row's first 80 - offset
  // bytes in place; then each row's last `offset` bytes go to its start.
  memcpy(tag + offset, bin, size_t(BANK_BYTES - offset));
  for (int row = 0; row < BANK_ROWS; ++row) {
    memcpy(tag, bin + ROW_BYTES - offset, size_t(offset));
    bin += ROW_BYTES;
    tag += ROW_BYTES;
  }
}
