#include "capture/mosaic.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ravo {
namespace {

// Where an output pixel samples the grid: the two cells around it and the weight of the second.
struct Tap {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  float weight = 0;
};

// Pixel centres mapped onto the cell grid with the half-pixel convention a canvas uses when it
// scales an image up with smoothing, clamped at the edges.
std::vector<Tap> taps(std::uint32_t span, std::uint32_t cells) {
  std::vector<Tap> out(span);
  const float scale = static_cast<float>(cells) / static_cast<float>(span);
  for (std::uint32_t i = 0; i < span; ++i) {
    float at = (static_cast<float>(i) + 0.5F) * scale - 0.5F;
    at = std::clamp(at, 0.0F, static_cast<float>(cells - 1));
    const auto first = static_cast<std::uint32_t>(at);
    out[i] = {first, std::min(first + 1, cells - 1), at - static_cast<float>(first)};
  }
  return out;
}

}  // namespace

std::uint32_t mosaic_cell(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t shorter = std::min(width, height);
  return std::max(kMinMosaicCell, static_cast<std::uint32_t>((shorter + 10) / 20));
}

std::uint32_t mosaic_cells(std::uint32_t span, std::uint32_t cell) {
  return std::max<std::uint32_t>(1, span / std::max<std::uint32_t>(1, cell));
}

void mosaic(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
            std::uint8_t channels, PixelBox box) {
  if (box.x >= width || box.y >= height || box.width == 0 || box.height == 0) return;
  const std::uint32_t w = std::min(box.width, width - box.x);
  const std::uint32_t h = std::min(box.height, height - box.y);
  const std::uint32_t cell = mosaic_cell(w, h);
  const std::uint32_t cols = mosaic_cells(w, cell);
  const std::uint32_t rows = mosaic_cells(h, cell);
  const std::size_t n = channels;

  // Cell means, each rounded to a whole sample as the editor's grid canvas holds them.
  std::vector<std::uint32_t> column_cell(w);
  for (std::uint32_t i = 0; i < w; ++i) column_cell[i] = static_cast<std::uint32_t>(std::uint64_t{i} * cols / w);
  std::vector<std::uint64_t> sums(std::size_t{cols} * rows * n, 0);
  std::vector<std::uint64_t> counts(std::size_t{cols} * rows, 0);
  for (std::uint32_t j = 0; j < h; ++j) {
    const auto cy = static_cast<std::uint32_t>(std::uint64_t{j} * rows / h);
    const std::uint8_t* p = pixels + (std::size_t{box.y} + j) * stride + std::size_t{box.x} * n;
    std::uint64_t* row_sums = sums.data() + std::size_t{cy} * cols * n;
    std::uint64_t* row_counts = counts.data() + std::size_t{cy} * cols;
    for (std::uint32_t i = 0; i < w; ++i, p += n) {
      const std::uint32_t cx = column_cell[i];
      for (std::size_t c = 0; c < n; ++c) row_sums[cx * n + c] += p[c];
      ++row_counts[cx];
    }
  }
  std::vector<float> means(sums.size());
  for (std::size_t k = 0; k < counts.size(); ++k)
    for (std::size_t c = 0; c < n; ++c)
      means[k * n + c] = static_cast<float>((sums[k * n + c] + counts[k] / 2) / counts[k]);

  const std::vector<Tap> across = taps(w, cols);
  const std::vector<Tap> down = taps(h, rows);
  std::vector<float> line(std::size_t{cols} * n);
  for (std::uint32_t j = 0; j < h; ++j) {
    const Tap& v = down[j];
    const float* upper = means.data() + std::size_t{v.first} * cols * n;
    const float* lower = means.data() + std::size_t{v.second} * cols * n;
    for (std::size_t k = 0; k < line.size(); ++k) line[k] = upper[k] + (lower[k] - upper[k]) * v.weight;
    std::uint8_t* p = pixels + (std::size_t{box.y} + j) * stride + std::size_t{box.x} * n;
    for (std::uint32_t i = 0; i < w; ++i, p += n) {
      const Tap& u = across[i];
      const float* left = line.data() + std::size_t{u.first} * n;
      const float* right = line.data() + std::size_t{u.second} * n;
      for (std::size_t c = 0; c < n; ++c) {
        const float value = left[c] + (right[c] - left[c]) * u.weight;
        p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
      }
    }
  }
}

}  // namespace ravo
