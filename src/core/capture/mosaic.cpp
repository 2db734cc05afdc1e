#include "capture/mosaic.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace ravo {
namespace {

// SplitMix64: a small generator whose sequence is the same on every platform and library, so
// that a seed names one mosaic everywhere.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // A number in [0, bound); the bias of the remainder is far below anything a picture shows.
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

// The grid's draws come first from a seed's sequence, the cells' noise after them.
MosaicGrid draw_grid(std::uint32_t width, std::uint32_t height, SeededRandom& random) {
  MosaicGrid grid;
  grid.cell = mosaic_cell(width, height);
  grid.offset_x = random.below(grid.cell);
  grid.offset_y = random.below(grid.cell);
  return grid;
}

// The cell of each pixel of a span, and the centres of the cells.
struct Cuts {
  std::vector<std::uint32_t> cell_of;
  std::vector<float> centres;
};

Cuts cuts(std::uint32_t span, std::uint32_t cell, std::uint32_t offset) {
  const std::vector<std::uint32_t> edges = mosaic_edges(span, cell, offset);
  Cuts out;
  out.cell_of.resize(span);
  std::uint32_t start = 0;
  for (std::size_t k = 0; k <= edges.size(); ++k) {
    const std::uint32_t end = k < edges.size() ? edges[k] : span;
    std::fill(out.cell_of.begin() + start, out.cell_of.begin() + end, static_cast<std::uint32_t>(k));
    out.centres.push_back((static_cast<float>(start) + static_cast<float>(end)) / 2);
    start = end;
  }
  return out;
}

// Where an output pixel samples the grid: the two cells around it and the weight of the second.
struct Tap {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  float weight = 0;
};

// Each pixel's centre between the two cell centres around it, as a canvas smooths an image
// scaled up; clamped beyond the outer centres.
std::vector<Tap> taps(std::uint32_t span, const std::vector<float>& centres) {
  std::vector<Tap> out(span);
  const auto last = static_cast<std::uint32_t>(centres.size() - 1);
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < span; ++i) {
    const float at = static_cast<float>(i) + 0.5F;
    while (k < last && centres[k + 1] <= at) ++k;
    if (k == last || at <= centres[k]) {
      out[i] = {k, k, 0};
    } else {
      out[i] = {k, k + 1, (at - centres[k]) / (centres[k + 1] - centres[k])};
    }
  }
  return out;
}

}  // namespace

std::uint32_t mosaic_cell(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t shorter = std::min(width, height);
  return std::max(kMinMosaicCell, static_cast<std::uint32_t>((shorter + 10) / 20));
}

std::vector<std::uint32_t> mosaic_edges(std::uint32_t span, std::uint32_t cell, std::uint32_t offset) {
  std::vector<std::uint32_t> edges;
  if (cell == 0 || span < cell) return edges;
  const std::uint64_t last = std::uint64_t{span} - cell;  // no edge past this
  for (std::uint64_t edge = std::uint64_t{cell} + offset % cell; edge <= last; edge += cell) {
    edges.push_back(static_cast<std::uint32_t>(edge));
  }
  // Room for two cells but none of the shifted grid's edges between them: the one edge lies
  // where the offset says within the room, so that no cell reaches two cells' size.
  if (edges.empty() && last >= cell)
    edges.push_back(static_cast<std::uint32_t>(cell + offset % (last - cell + 1)));
  return edges;
}

MosaicGrid mosaic_grid(std::uint32_t width, std::uint32_t height, std::uint64_t seed) {
  SeededRandom random(seed);
  return draw_grid(width, height, random);
}

std::uint64_t mosaic_seed() {
  std::uint64_t seed = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) {
    seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  }
  return seed;
}

void mosaic(std::uint8_t* pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
            std::uint8_t channels, PixelBox box, std::uint64_t seed) {
  if (box.x >= width || box.y >= height || box.width == 0 || box.height == 0) return;
  // Everything below depends on the box as it lies on the image, never on its part beyond.
  const std::uint32_t w = std::min(box.width, width - box.x);
  const std::uint32_t h = std::min(box.height, height - box.y);
  SeededRandom random(seed);
  const MosaicGrid grid = draw_grid(w, h, random);
  const Cuts across_cuts = cuts(w, grid.cell, grid.offset_x);
  const Cuts down_cuts = cuts(h, grid.cell, grid.offset_y);
  const auto cols = static_cast<std::uint32_t>(across_cuts.centres.size());
  const auto rows = static_cast<std::uint32_t>(down_cuts.centres.size());
  const std::size_t n = channels;
  // Alpha, when there is one, is averaged but never made noisy.
  const std::size_t colours = n == 4 ? 3 : n;

  std::vector<std::uint64_t> sums(std::size_t{cols} * rows * n, 0);
  std::vector<std::uint64_t> counts(std::size_t{cols} * rows, 0);
  std::vector<std::uint8_t> lows(sums.size(), 255);
  std::vector<std::uint8_t> highs(sums.size(), 0);
  for (std::uint32_t j = 0; j < h; ++j) {
    const std::uint32_t cy = down_cuts.cell_of[j];
    const std::uint8_t* p = pixels + (std::size_t{box.y} + j) * stride + std::size_t{box.x} * n;
    const std::size_t row = std::size_t{cy} * cols;
    for (std::uint32_t i = 0; i < w; ++i, p += n) {
      const std::size_t k = row + across_cuts.cell_of[i];
      for (std::size_t c = 0; c < n; ++c) {
        sums[k * n + c] += p[c];
        lows[k * n + c] = std::min(lows[k * n + c], p[c]);
        highs[k * n + c] = std::max(highs[k * n + c], p[c]);
      }
      ++counts[k];
    }
  }
  // Each cell's mean, rounded to a whole sample, then moved by its noise: one draw for the
  // colours together, so that the noise changes a cell's lightness and never its hue, up to a
  // quarter of the cell's contrast.
  std::vector<float> means(sums.size());
  for (std::size_t k = 0; k < counts.size(); ++k) {
    int contrast = 0;
    for (std::size_t c = 0; c < colours; ++c)
      contrast = std::max(contrast, highs[k * n + c] - lows[k * n + c]);
    const int reach = std::min(kMosaicNoise, contrast / 4);
    const int noise = static_cast<int>(random.below(static_cast<std::uint32_t>(2 * reach + 1))) - reach;
    for (std::size_t c = 0; c < n; ++c) {
      const auto mean = static_cast<int>((sums[k * n + c] + counts[k] / 2) / counts[k]);
      means[k * n + c] = static_cast<float>(c < colours ? std::clamp(mean + noise, 0, 255) : mean);
    }
  }

  const std::vector<Tap> across = taps(w, across_cuts.centres);
  const std::vector<Tap> down = taps(h, down_cuts.centres);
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
