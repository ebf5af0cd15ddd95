// bank.cpp - the shifted wave bank. Plane 0 is the work surface: five
// CopyLines turn the band into a sheaf of six bands 40 pixels apart, and the
// eight images saved between single-pixel ShiftLines carry the sub-byte part
// of every placement, so that the scroller only ever copies whole bytes.
#include <cstring>
#include <new>

#include "wave/wave.h"

unsigned char* bs[BANK_IMAGES] = {};

namespace {

unsigned char* new_block(size_t bytes) { return new (std::nothrow) unsigned char[bytes]; }

unsigned char* plane0_row(int y) { return MK_FP(SEG_PLANE0, uint16_t(y * ROW_BYTES)); }

}  // namespace

unsigned char* (*bank_alloc)(size_t bytes) = new_block;

namespace {

const int kLoaded = pc98_at_load([] {
  for (unsigned char*& image : bs) {
    delete[] image;
    image = nullptr;
  }
  bank_alloc = new_block;
});

}  // namespace

void BuildWaveBank() {
  DrawSyncLine(0);
  for (int i = 0; i < 5; ++i) CopyLines();
  for (int j = 0; j < BANK_IMAGES; ++j) {
    bs[BANK_IMAGES - 1 - j] = BinarySave();
    if (j < BANK_IMAGES - 1) ShiftLines();
  }
}

void CopyLines() {
  constexpr int step = SWW / 8;  // bytes
  unsigned char buf[ROW_BYTES];
  for (int y = WORK_TOP; y <= WORK_BOTTOM; ++y) {
    unsigned char* row = plane0_row(y);
    memcpy(buf + step, row, ROW_BYTES - step);
    memcpy(buf, row + ROW_BYTES - step, step);
    for (int k = 0; k < ROW_BYTES; ++k) row[k] |= buf[k];
  }
}

void ShiftLines() {
  unsigned char buf[ROW_BYTES + 1];
  for (int y = WORK_TOP; y <= WORK_BOTTOM; ++y) {
    unsigned char* row = plane0_row(y);
    memcpy(buf, row, ROW_BYTES);
    buf[ROW_BYTES] = buf[0];
    for (int k = 0; k < ROW_BYTES; ++k) row[k] = (unsigned char)(((buf[k] << 1) & 0xFF) | (buf[k + 1] >> 7));
  }
}

unsigned char* BinarySave() {
  unsigned char* block = bank_alloc(BANK_BYTES);
  if (!block) {
    dos_puts("cannot alloc memory");
    return nullptr;
  }
  memcpy(block, plane0_row(BANK_TOP), BANK_BYTES);
  return block;
}
