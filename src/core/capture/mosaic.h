// Hides what lies under the editor's blur boxes in an output image. The box is cut into a
// coarse grid of cells of at least 16 pixels (more for a large box), each cell is replaced by
// its mean colour with a little noise added, and the cells are smoothed into each other by
// bilinear interpolation between their centres. Known text can be matched against a mosaic of
// the same grid, so the grid is not the box's: its edges lie at an offset drawn at random for
// each box, and the noise (stronger in cells with more contrast, none in a flat one) keeps a
// cell's colour from telling the exact amount of ink under it. The editor previews the same
// cells, anchored to the box and without noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ravo {

// A rectangle of capture pixels.
struct PixelBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::uint32_t kMinMosaicCell = 16;
// The most a cell's colour is moved either way by its noise, in 8-bit sample values.
inline constexpr int kMosaicNoise = 16;

// The side of a cell for a box: 16 pixels, or a twentieth of the box's shorter side (rounded)
// when that is larger.
std::uint32_t mosaic_cell(std::uint32_t width, std::uint32_t height);

// Where the cells of a span meet: every `cell` pixels, shifted `offset` (below `cell`) from the
// span's start, and none nearer than `cell` to either end, so that every cell has from `cell`
// to 2 x `cell` - 1 pixels. A span shorter than two cells is one cell; one too short for the
// shifted grid to fall inside it is two, split where the offset says.
std::vector<std::uint32_t> mosaic_edges(std::uint32_t span, std::uint32_t cell, std::uint32_t offset);

// Where one box's grid lies: the side of its cells and the offset of their edges across and
// down, drawn from the seed.
struct MosaicGrid {
  std::uint32_t cell = 0;
  std::uint32_t offset_x = 0;
  std::uint32_t offset_y = 0;
};
MosaicGrid mosaic_grid(std::uint32_t width, std::uint32_t height, std::uint64_t seed);

// A seed for one box's mosaic from the system's random source.
std::uint64_t mosaic_seed();

// Mosaics `box` (clipped to the image; nothing happens for a box that misses it) of 8-bit
// pixels with `channels` samples each (3 or 4; alpha is averaged as one more sample but gets
// no noise), rows `stride` bytes apart. The grid's offset and the noise come from `seed`: the
// same seed and pixels give the same mosaic. Pixels outside the box are not touched.
void mosaic(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
            std::uint8_t channels, PixelBox box, std::uint64_t seed);

}  // namespace ravo
