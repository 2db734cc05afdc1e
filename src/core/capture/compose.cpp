/*
 * Turns a captured image, blur boxes and a run-length coded overlay into one PNG. The source bytes
 * are read once; a common 8-bit PNG is inflated straight into rows that are blurred, drawn on and
 * encoded where they lie, while other sources go through decode_image into an Image. Overlay runs
 * are walked once for their structure before a buffer for them is allocated, then expanded to RGBA
 * and blended row by row. Both routes share the same blending loop, which takes a pointer and a
 * stride, so it doesn't matter whether a filter byte sits between the rows.
 */
#include "capture/compose.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/large_buffer.h"

namespace ravo {
namespace {

// What no screen produces is refused before memory is taken for it: 1 GiB of RGBA.
constexpr std::uint64_t kMaxOverlayBytes = std::uint64_t{1} << 30;

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// One colour sample of a straight-alpha "over": overlay sample `o` at alpha `a` on base sample
// `b` at alpha `ab`, divided by the result's alpha (all scaled by 255 * 255), rounded.
inline std::uint8_t over_sample(unsigned o, unsigned a, unsigned b, unsigned ab, unsigned out_alpha_255) {
  // The two weights add up so that the numerator never passes 255 * 255 * 255 = 16581375, well
  // inside 32 bits. With o = 200, a = 128, b = 100 and ab = 255 it is 6528000 + 3238500 = 9766500;
  // divided by 65025 that rounds to 150. The divisor must not be 0, so the caller skips overlay
  // pixels of alpha 0.
  const unsigned numerator = o * a * 255 + b * ab * (255 - a);
  return static_cast<std::uint8_t>((numerator + out_alpha_255 / 2) / out_alpha_255);
}

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// PNG stores its integers most significant byte first. The caller must have checked that four
// bytes can be read at `at`.
std::uint32_t be32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kPngSignature.size() &&
         std::memcmp(bytes.data(), kPngSignature.data(), kPngSignature.size()) == 0;
}

// Undoes one row's PNG filter in place; `above` is the row before, already undone (null for the first).
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                  std::size_t pixel) {
  // Filters work on bytes, not pixels: "left" is the same channel one pixel back, `pixel` bytes
  // away. Going left to right matters, because each byte is predicted from neighbours already
  // restored. Sums wrap modulo 256, as the format requires.
  switch (filter) {
    case 0:
      return true;
    // The first pixel has no left neighbour, which counts as 0, so its bytes are already plain.
    case 1:
      for (std::size_t i = pixel; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - pixel]);
      return true;
    // On the first row the missing row above counts as zeros, so nothing changes.
    case 2:
      if (above != nullptr)
        for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < bytes; ++i) {
        // Kept wider than a byte so the sum holds its ninth bit: left 200 and up 100 average to
        // 150, not to the 22 that a wrapped sum would give.
        const unsigned left = i >= pixel ? row[i - pixel] : 0;
        const unsigned up = above != nullptr ? above[i] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + ((left + up) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= pixel ? row[i - pixel] : 0;
        const int b = above != nullptr ? above[i] : 0;
        const int c = i >= pixel && above != nullptr ? above[i - pixel] : 0;
        // Paeth: the estimate is a + b - c, and pa, pb and pc are its distances from a, b and c
        // with the terms cancelled. For a = 50, b = 80, c = 60 the estimate is 70 and the
        // distances are 20, 10 and 10, so b is taken. Ties must go to a, then b, then c, or the
        // row decodes to other pixels.
        const int pa = std::abs(b - c);
        const int pb = std::abs(a - c);
        const int pc = std::abs(a + b - 2 * c);
        const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<std::uint8_t>(row[i] + predicted);
      }
      return true;
    default:
      return false;
  }
}

// A PNG's rows, unfiltered in place, each still after its filter byte.
struct PlainPng {
  LargeBuffer rows;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 4;

  // The extra byte is the filter type that precedes each row's pixels.
  std::size_t stride() const { return std::size_t{width} * channels + 1; }
  // Points past the filter byte, so row(y)[-1] is that row's filter type.
  std::uint8_t* row(std::uint32_t y) { return rows.data() + y * stride() + 1; }
  // Starts at the first pixel and steps by the full stride, so a reader passes over the filter
  // bytes without a copy. It points into `rows` and must not outlive them.
  PixelView view() const { return {rows.data() + 1, width, height, channels, 8, stride()}; }
};

// The common form of a capture (8-bit RGB or RGBA, not interlaced, no transparency chunk)
// inflated by libdeflate, which takes a fraction of the time of a streaming inflater. Anything
// else, or anything this does not understand, answers nullopt and goes to the general reader.
// `bytes` have passed read_image_file's checks, so the size is within the limit and the
// image data could fill it.
std::optional<PlainPng> inflate_plain_png(std::span<const std::uint8_t> bytes) {
  // 33 bytes are the 8 of the signature and the 25 of a whole IHDR chunk: length, type, 13 bytes
  // of data and checksum.
  if (!is_png(bytes) || bytes.size() < 33) return std::nullopt;
  std::size_t at = kPngSignature.size();
  // Holds only the header's size and channel count; its pixels are never filled.
  Image image;
  std::vector<std::uint8_t> idat;
  bool header = false;
  bool ended = false;
  // 12 bytes are a chunk's length, type and checksum. As that many are known to remain, the
  // subtraction below can't wrap, and a length running past the end is caught before the data is
  // touched.
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = be32(bytes.data() + at);
    if (length > bytes.size() - at - 12) return std::nullopt;
    const std::uint8_t* type = bytes.data() + at + 4;
    const std::uint8_t* data = type + 4;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      if (length != 13 || header) return std::nullopt;
      image.width = be32(data);
      image.height = be32(data + 4);
      const std::uint8_t depth = data[8], colour = data[9], interlace = data[12];
      // Colour type 2 is RGB and 6 is RGBA; the two zero bytes are the only compression and filter
      // methods PNG defines.
      if (depth != 8 || (colour != 2 && colour != 6) || data[10] != 0 || data[11] != 0 || interlace != 0)
        return std::nullopt;
      image.channels = colour == 6 ? 4 : 3;
      if (image.width == 0 || image.height == 0 || image.width > 1u << 16 || image.height > 1u << 16)
        return std::nullopt;
      header = true;
    } else if (!header) {
      return std::nullopt;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // The IDAT chunks form one zlib stream that may be cut anywhere, even inside a code, so they
      // are joined before inflating.
      idat.insert(idat.end(), data, data + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      ended = true;
      break;
    } else if (std::memcmp(type, "tRNS", 4) == 0 || std::memcmp(type, "PLTE", 4) == 0 ||
               (type[0] & 0x20) == 0) {
      // Transparency or a critical chunk this does not know changes the pixels.
      return std::nullopt;
    }
    // Reached after IHDR, IDAT and ancillary chunks such as tEXt, whose lower-case first letter
    // (bit 0x20) says they may be ignored.
    at += 12 + std::size_t{length};
  }
  // A file cut off before IEND is left to the general reader, which decides what to make of it.
  if (!ended || idat.empty()) return std::nullopt;
  PlainPng png;
  png.width = image.width;
  png.height = image.height;
  png.channels = image.channels;
  // Huge pages where it can: a 4K capture's rows are 33 MB, touched once each.
  png.rows.resize(png.stride() * png.height);
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  // With no place given for the output size, libdeflate succeeds only when the data fills the
  // buffer exactly, so image data too short or too long for the declared size is refused here and
  // no row is left unset.
  if (!inflater || libdeflate_zlib_decompress(inflater.get(), idat.data(), idat.size(), png.rows.data(),
                                              png.rows.size(), nullptr) != LIBDEFLATE_SUCCESS) {
    return std::nullopt;
  }
  const std::size_t row = image.row_bytes();
  for (std::uint32_t y = 0; y < png.height; ++y) {
    std::uint8_t* out = png.row(y);
    // Rows go from top to bottom because the one above must already be plain. Its pixels start one
    // stride back, just as this row's start after its own filter byte.
    if (!unfilter_row(out[-1], out, y > 0 ? out - png.stride() : nullptr, row, png.channels))
      return std::nullopt;
  }
  return png;
}

}  // namespace

std::expected<Image, std::string> read_capture(const std::filesystem::path& path) {
  auto file = read_image_file(path);
  if (!file) return std::unexpected(file.error());
  if (file->format == ImageFormat::png) {
    if (auto plain = inflate_plain_png(file->bytes)) {
      // Copied row by row to close the gaps the filter bytes leave, since an Image holds its rows
      // back to back.
      Image image{plain->width, plain->height, plain->channels, 8, {}};
      image.pixels.resize(image.row_bytes() * image.height);
      for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(image.pixels.data() + y * image.row_bytes(), plain->row(y), image.row_bytes());
      return image;
    }
  }
  // Works from the bytes already read, both for other formats and for a PNG the fast way declined.
  return decode_image(*file);
}

std::expected<void, std::string> check_runs(std::span<const std::uint8_t> runs, std::uint32_t width,
                                            std::uint32_t height) {
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count * 4 > kMaxOverlayBytes)
    return std::unexpected("the overlay is too large (" + size_text(width, height) + ")");
  const auto bad = [] { return std::unexpected(std::string("the overlay's runs are malformed")); };
  std::size_t in = 0;
  std::uint64_t done = 0;
  while (in < runs.size()) {
    if (runs.size() - in < 4) return bad();
    const std::uint32_t token = std::uint32_t{runs[in]} | std::uint32_t{runs[in + 1]} << 8 |
                                std::uint32_t{runs[in + 2]} << 16 | std::uint32_t{runs[in + 3]} << 24;
    in += 4;
    // The word 0x80000005 means five repeats and is followed by 4 bytes; the word 3 means three
    // separate pixels and is followed by 12.
    const std::uint64_t length = token & 0x7FFFFFFFu;
    // Against what is left, not the whole: runs that each fit may still overflow together.
    if (length == 0 || length > count - done) return bad();
    const std::uint64_t pixel_bytes = token & 0x80000000u ? 4 : length * 4;
    if (runs.size() - in < pixel_bytes) return bad();
    in += pixel_bytes;
    done += length;
  }
  // Too few pixels is the one mismatch left to find here, as the loop refuses a run that goes past
  // the end. An empty stream passes only for an overlay of no pixels.
  if (done != count) return bad();
  return {};
}

std::expected<void, std::string> decode_runs_into(std::span<const std::uint8_t> runs, std::uint32_t width,
                                                  std::uint32_t height, std::span<std::uint8_t> pixels) {
  if (auto checked = check_runs(runs, width, height); !checked) return std::unexpected(checked.error());
  const std::uint64_t count = std::uint64_t{width} * height;
  // A larger buffer is accepted; only its first `count` * 4 bytes are written.
  if (pixels.size() < count * 4) return std::unexpected(std::string("the overlay's buffer is too small"));
  std::size_t in = 0;
  std::uint64_t done = 0;
  // check_runs has seen every run fit in what remains; the loop keeps to the same bounds.
  while (in + 4 <= runs.size() && done < count) {
    const std::uint32_t token = std::uint32_t{runs[in]} | std::uint32_t{runs[in + 1]} << 8 |
                                std::uint32_t{runs[in + 2]} << 16 | std::uint32_t{runs[in + 3]} << 24;
    in += 4;
    const std::uint64_t length = std::min<std::uint64_t>(token & 0x7FFFFFFFu, count - done);
    std::uint8_t* out = pixels.data() + done * 4;
    if (token & 0x80000000u) {
      for (std::uint64_t k = 0; k < length; ++k) std::memcpy(out + k * 4, runs.data() + in, 4);
      in += 4;
    } else {
      std::memcpy(out, runs.data() + in, length * 4);
      in += length * 4;
    }
    done += length;
  }
  return {};
}

std::expected<Image, std::string> decode_runs(std::span<const std::uint8_t> runs, std::uint32_t width,
                                              std::uint32_t height) {
  // Checked here so that a malformed stream costs no allocation; decode_runs_into walks the words
  // again for its own callers' sake.
  if (auto checked = check_runs(runs, width, height); !checked) return std::unexpected(checked.error());
  Image image{width, height, 4, 8, std::vector<std::uint8_t>(std::uint64_t{width} * height * 4)};
  if (auto decoded = decode_runs_into(runs, width, height, image.pixels); !decoded)
    return std::unexpected(decoded.error());
  return image;
}

void to_rgb8_or_rgba8(Image& image) {
  if (image.bit_depth == 8 && image.channels >= 3) return;
  // Two channels are grey with alpha and four are RGBA; the alpha is carried over rather than
  // dropped.
  const bool alpha = image.channels == 2 || image.channels == 4;
  const std::uint8_t out_channels = alpha ? 4 : 3;
  const std::size_t count = std::size_t{image.width} * image.height;
  std::vector<std::uint8_t> out(count * out_channels);
  const std::size_t in_bytes = image.pixel_bytes();
  const std::size_t sample_bytes = image.bit_depth / 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = image.pixels.data() + i * in_bytes;
    const auto sample = [&](std::size_t index) -> std::uint8_t {
      if (sample_bytes == 1) return in[index];
      std::uint16_t value;
      // Copied out because a 16-bit sample need not be aligned in the byte buffer. The value
      // 0xABCD becomes 0xAB.
      std::memcpy(&value, in + index * 2, 2);
      return static_cast<std::uint8_t>(value >> 8);
    };
    std::uint8_t* o = out.data() + i * out_channels;
    if (image.channels <= 2) {
      o[0] = o[1] = o[2] = sample(0);
      if (alpha) o[3] = sample(1);
    } else {
      for (std::size_t c = 0; c < out_channels; ++c) o[c] = sample(c);
    }
  }
  // Replaced only after the loop, which still reads the old pixels. Channels and depth change with
  // them, since the row size follows from all three.
  image.pixels = std::move(out);
  image.channels = out_channels;
  image.bit_depth = 8;
}

namespace {

// Why an overlay of `width` x `height` at (x, y) does not lie inside an image of `base_width` x
// `base_height`, or nothing when it does.
std::optional<std::string> misfit(std::uint32_t width, std::uint32_t height, std::uint32_t x, std::uint32_t y,
                                  std::uint32_t base_width, std::uint32_t base_height) {
  // Added in 64 bits so that a large offset can't wrap round and seem to fit. Touching the edge is
  // allowed: x = 10 with width 90 fits an image 100 wide.
  if (std::uint64_t{x} + width <= base_width && std::uint64_t{y} + height <= base_height) return std::nullopt;
  return "the overlay " + size_text(width, height) + " at " + std::to_string(x) + "," + std::to_string(y) +
         " does not fit the image " + size_text(base_width, base_height);
}

// Lays the overlay over 8-bit RGB or RGBA rows `stride` bytes apart.
std::expected<void, std::string> lay_over_rows(std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                                               std::uint32_t height, std::uint8_t channels,
                                               const Image& overlay, std::uint32_t x, std::uint32_t y) {
  if (overlay.bit_depth != 8 || overlay.channels != 4) {
    return std::unexpected(std::string("the overlay must be 8-bit RGBA"));
  }
  // Both refusals come before the first write, so a rejected overlay leaves the rows unchanged.
  if (auto wrong = misfit(overlay.width, overlay.height, x, y, width, height)) return std::unexpected(*wrong);
  const std::size_t base_px = channels;
  const bool base_alpha = channels == 4;
  for (std::uint32_t row = 0; row < overlay.height; ++row) {
    const std::uint8_t* o = overlay.pixels.data() + std::size_t{row} * overlay.row_bytes();
    std::uint8_t* b = pixels + (std::size_t{y} + row) * stride + std::size_t{x} * base_px;
    for (std::uint32_t col = 0; col < overlay.width; ++col, o += 4, b += base_px) {
      const unsigned a = o[3];
      // Besides keeping the base bit for bit, this keeps the divisor below from being 0 when both
      // alphas are.
      if (a == 0) continue;
      // The formula would give the same colours for an opaque pixel; this only spares the
      // arithmetic.
      if (a == 255) {
        b[0] = o[0];
        b[1] = o[1];
        b[2] = o[2];
        if (base_alpha) b[3] = 255;
        continue;
      }
      const unsigned ab = base_alpha ? b[3] : 255;
      // The resulting alpha times 255. With a = 128 over ab = 64 it is 32640 + 8128 = 40768,
      // stored below as 160. A base without alpha counts as opaque, which makes this 65025
      // throughout.
      const unsigned out_alpha_255 = a * 255 + ab * (255 - a);
      for (int c = 0; c < 3; ++c) b[c] = over_sample(o[c], a, b[c], ab, out_alpha_255);
      if (base_alpha) b[3] = static_cast<std::uint8_t>((out_alpha_255 + 127) / 255);
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> lay_over(Image& base, const Image& overlay, std::uint32_t x,
                                          std::uint32_t y) {
  if (base.bit_depth != 8 || base.channels < 3) {
    return std::unexpected(std::string("the image must be 8-bit RGB or RGBA"));
  }
  return lay_over_rows(base.pixels.data(), base.row_bytes(), base.width, base.height, base.channels, overlay,
                       x, y);
}

std::expected<void, std::string> compose_png(const ComposeRequest& request) {
  auto file = read_image_file(request.source);
  if (!file) return std::unexpected("Failed to open source image: " + file.error());
  const bool drawn = !request.overlay_runs.empty();
  const bool blurred = !request.blur_boxes.empty();
  if (drawn) {
    // The annotations are judged before a buffer of their size, or the capture's, exists.
    if (auto checked = check_runs(request.overlay_runs, request.overlay_width, request.overlay_height); !checked)
      return std::unexpected("Failed to read the annotations: " + checked.error());
    // A width of 0 is taken as a size not known before decoding. The fit is tested again against
    // the decoded size when the overlay is laid, so skipping it here only delays the refusal.
    if (file->width != 0) {
      if (auto wrong = misfit(request.overlay_width, request.overlay_height, request.overlay_x,
                              request.overlay_y, file->width, file->height))
        return std::unexpected("Failed to lay the annotations over the image: " + *wrong);
    }
  }
  const bool png = file->format == ImageFormat::png;
  // Nothing drawn: a PNG leaves as it is, byte for byte, once it is known to decode.
  const auto copy_source = [&]() -> std::expected<void, std::string> {
    std::error_code same_error;
    // Source and target may be the same file, which then already holds the right bytes. If the
    // comparison fails, for instance because the target doesn't exist yet, it answers false and
    // the file is written.
    if (std::filesystem::equivalent(request.source, request.target, same_error)) return {};
    if (auto written = write_whole_file(request.target, file->bytes); !written)
      return std::unexpected("Failed to save image: " + written.error());
    return {};
  };
  PngEncoder encoder;
  // A capture's usual form is composed in the rows it was inflated into, with no copy.
  if (png) {
    if (auto plain = inflate_plain_png(file->bytes)) {
      // Successful inflating and unfiltering is the proof that the PNG decodes, so the copy waits
      // until here.
      if (!drawn && !blurred) return copy_source();
      // Blurring comes before the overlay, so annotations drawn over a blurred box are not blurred
      // with it.
      for (const PixelBox& box : request.blur_boxes)
        mosaic(plain->row(0), plain->stride(), plain->width, plain->height, plain->channels, box, mosaic_seed());
      if (drawn) {
        auto overlay = decode_runs(request.overlay_runs, request.overlay_width, request.overlay_height);
        if (!overlay) return std::unexpected("Failed to read the annotations: " + overlay.error());
        if (auto laid = lay_over_rows(plain->row(0), plain->stride(), plain->width, plain->height,
                                      plain->channels, *overlay, request.overlay_x, request.overlay_y);
            !laid) {
          return std::unexpected("Failed to lay the annotations over the image: " + laid.error());
        }
      }
      // The target is first touched here, after every step that can refuse the request.
      if (auto written = encoder.write(plain->view(), request.target); !written) {
        return std::unexpected("Failed to save image: " + written.error());
      }
      return {};
    }
  }
  auto base = decode_image(*file);
  if (!base) return std::unexpected("Failed to open source image: " + base.error());
  // Only a PNG may be copied, as the target must be one; another format goes on to the encoder
  // even with nothing drawn, keeping the depth and channels it was decoded with.
  if (!drawn && !blurred && png) return copy_source();
  if (blurred) {
    to_rgb8_or_rgba8(*base);
    for (const PixelBox& box : request.blur_boxes)
      mosaic(base->pixels.data(), base->row_bytes(), base->width, base->height, base->channels, box, mosaic_seed());
  }
  if (drawn) {
    auto overlay = decode_runs(request.overlay_runs, request.overlay_width, request.overlay_height);
    if (!overlay) return std::unexpected("Failed to read the annotations: " + overlay.error());
    // Returns at once when the blur step has already converted the image.
    to_rgb8_or_rgba8(*base);
    if (auto laid = lay_over(*base, *overlay, request.overlay_x, request.overlay_y); !laid) {
      return std::unexpected("Failed to lay the annotations over the image: " + laid.error());
    }
  }
  if (auto written = encoder.write(base->view(), request.target); !written) {
    return std::unexpected("Failed to save image: " + written.error());
  }
  return {};
}

}  // namespace ravo
