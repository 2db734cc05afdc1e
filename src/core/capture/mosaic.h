// Hides what lies under the editor's blur boxes in an output image. The box is cut into a
// coarse grid of cells of at least 12 pixels (more for a large box), each cell is replaced by
// its mean colour, and the cells are smoothed into each other by bilinear interpolation between
// their centres. A cell's mean is all that survives of the pixels under it, so text of ordinary
// sizes cannot be read back; the smoothing only hides the cell edges. The editor computes the
// same grid from the same capture pixels and lets the canvas do the interpolation, so what the
// user sees in the editor is what the output holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravo {

// A rectangle of capture pixels.
struct PixelBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::uint32_t kMinMosaicCell = 12;

// The side of a cell for a box: 12 pixels, or a twentieth of the box's shorter side (rounded)
// when that is larger.
std::uint32_t mosaic_cell(std::uint32_t width, std::uint32_t height);

// The number of cells across a span: as many whole cells as fit, at least one. Pixel i of the
// span belongs to cell i * cells / span, so cells differ in size by one pixel at most.
std::uint32_t mosaic_cells(std::uint32_t span, std::uint32_t cell);

// Mosaics `box` (clipped to the image; nothing happens for a box that misses it) of 8-bit
// pixels with `channels` samples each (3 or 4; alpha is treated as one more sample), rows
// `stride` bytes apart. Pixels outside the box are not touched.
void mosaic(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
            std::uint8_t channels, PixelBox box);

}  // namespace ravo
