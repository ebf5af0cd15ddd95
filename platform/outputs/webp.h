// webp.h - an animated WebP writer with libwebp: lossless, exact in colour,
// the same frames and times as the GIF (durations in milliseconds).
//
// Each frame keeps only the rectangle that changed since the one before
// (its offsets even, as WebP stores them), the unchanged pixels transparent
// and blended over what was there, so that it plays in every current
// browser. The rectangles are independent lossless images, compressed on
// worker threads; libwebpmux puts them together in order at the end.
#pragma once

#include <memory>

#include "platform/outputs/gif.h"

namespace pc98 {

std::unique_ptr<AnimationWriter> make_webp_writer();

}  // namespace pc98
