/*
 * Turns an image file into pixels in two stages: its bytes are read and judged, then decoded. The
 * extension, or the format the caller gives, picks the decoder; the file's kind, its length and
 * the size a readable header declares are tested before the rest is read. PNG goes through libspng
 * or, for plain 8-bit colour wanted as RGBA, through libdeflate and the unfiltering here; the
 * other formats go to stb_image. The ImageFile handed from one stage to the next carries bounds
 * the decoders rely on, so it has to come from read_image_file. Failures travel back as text in
 * std::expected.
 */
#include "capture/image.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_ONLY_PNM
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace ravo {
namespace {

using Format = ImageFormat;

// A file may claim any size in a few bytes; what no screen produces is refused before memory
// is taken for it. 1 GiB holds a 16384 x 16384 RGBA image.
constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 30;

// Whether `width` x `height` pixels of `pixel_bytes` each pass the limit; by division, since
// two 32-bit sizes and a pixel size overflow 64 bits.
bool over_limit(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes) {
  // With 4 bytes a pixel and a width of 16384 the quotient is 16384, so a height of 16384 passes
  // and 16385 does not. `pixel_bytes` must not be zero. An empty image is never over the limit,
  // and testing for it first keeps a zero width out of the division.
  return width != 0 && height != 0 && kMaxDecodedBytes / pixel_bytes / width < height;
}

std::string too_large(const std::string& format, std::uint64_t width, std::uint64_t height) {
  return "Format error decoding " + format + ": the image is too large (" + std::to_string(width) + "x" +
         std::to_string(height) + ")";
}

// Goes by the name alone; the contents are compared with the format later. std::filesystem sees no
// extension in a name like ".png", so that one ends in the "could not be determined" error.
std::expected<Format, std::string> format_of(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // extension() keeps the dot. A name ending in a bare dot becomes empty here and is treated as
  // having no extension.
  if (!extension.empty()) extension.erase(0, 1);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "png") return Format::png;
  if (extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif")
    return Format::jpeg;
  if (extension == "bmp") return Format::bmp;
  if (extension == "gif") return Format::gif;
  if (extension == "tga") return Format::tga;
  if (extension == "pbm" || extension == "pgm" || extension == "ppm" || extension == "pnm")
    return Format::pnm;
  if (extension.empty()) return std::unexpected(std::string("the image format could not be determined"));
  return std::unexpected("the image format \"" + extension + "\" is not supported");
}

// No capture comes near this; a larger file is refused before any of it is read.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
// Enough for the header of every format read here, JPEG aside (its size may follow a long
// metadata block; it is checked once the whole file is in).
constexpr std::size_t kHeaderBytes = 64 * 1024;

std::string os_error(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// An open image file: its size known, nothing read yet. Non-blocking, so a FIFO named like an
// image cannot hold the caller.
struct OpenFile {
  // -1 means nothing is open, so an object whose open failed closes nothing.
  int fd = -1;
  std::uint64_t size = 0;
  // Closes on every way out of the readers, failed checks included. A copy would close the same
  // descriptor a second time, so the object is passed by reference.
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Asks the open descriptor rather than the path, so what is judged is what will be read, even if
// the name is replaced meanwhile. Non-blocking mode is dropped once the file is known to be a
// regular one.
std::expected<void, std::string> check_open_file(OpenFile& file) {
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(os_error(errno));
  // Opening a directory read-only succeeds, so it is caught here and reported with the system's
  // own message instead of the general one below.
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  file.size = static_cast<std::uint64_t>(info.st_size);
  if (file.size > kMaxFileBytes) {
    return std::unexpected("the file is too large (" + std::to_string(file.size) + " bytes)");
  }
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  return {};
}

std::expected<void, std::string> open_image_file(const std::filesystem::path& path, OpenFile& file) {
  // O_NOCTTY keeps a terminal device with an image's name from becoming the controlling terminal.
  // What was opened is examined afterwards; on refusal the descriptor stays in `file` and its
  // destructor closes it.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file.fd < 0) return std::unexpected(os_error(errno));
  return check_open_file(file);
}

// Appends up to `count` more bytes of the file to `bytes`.
std::expected<void, std::string> read_more(const OpenFile& file, std::vector<std::uint8_t>& bytes,
                                           std::uint64_t count) {
  // Going through a fixed buffer lets `bytes` grow by what really arrived, not by what was asked
  // for.
  std::uint8_t buffer[65536];
  while (count > 0) {
    const ssize_t n =
        ::read(file.fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof buffer)));
    // A signal that arrives before any data is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("read error"));
    // End of file before `count` is reached is not an error: the caller gets fewer bytes, and
    // later checks judge what is there.
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    count -= static_cast<std::uint64_t>(n);
  }
  return {};
}

bool starts_with(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> prefix) {
  // The length is compared first, since std::equal would otherwise read past the end of a short
  // file.
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// stb_image would decode whatever it recognises; the extension is the contract, so check the
// signature of the format it names first. TGA has none and is left to the decoder.
bool signature_matches(Format format, const std::vector<std::uint8_t>& bytes) {
  switch (format) {
    case Format::jpeg:
      return starts_with(bytes, {0xFF, 0xD8, 0xFF});
    case Format::bmp:
      return starts_with(bytes, {'B', 'M'});
    case Format::gif:
      return starts_with(bytes, {'G', 'I', 'F', '8'});
    case Format::pnm:
      // Admits P1 to P7; whether stb_image can decode the particular variant shows when it is
      // called.
      return bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7';
    // PNG lands here as well as TGA; its full eight-byte signature is compared in declared_size
    // and check_png_chunks.
    default:
      return true;
  }
}

std::string format_name(Format format) {
  switch (format) {
    case Format::png:
      return "Png";
    case Format::jpeg:
      return "Jpeg";
    case Format::bmp:
      return "Bmp";
    case Format::gif:
      return "Gif";
    case Format::tga:
      return "Tga";
    case Format::pnm:
      return "Pnm";
  }
  return "image";
}

// Width and height as the header states them, when the header is there to read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> declared_size(Format format,
                                                                     const std::vector<std::uint8_t>& bytes) {
  if (format == Format::png) {
    // Signature, then the IHDR chunk: length, "IHDR", width and height big-endian.
    if (bytes.size() < 24 || !starts_with(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}) ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
      // No answer is not a refusal: the size stays unknown, and check_png_chunks reports what is
      // wrong once the file is in.
      return std::nullopt;
    }
    // The first byte weighs most: 00 00 07 80 gives 0x780, which is 1920. The 24-byte minimum
    // above covers the last read, at offset 23.
    auto be32 = [&](std::size_t at) {
      return (std::uint64_t{bytes[at]} << 24) | (std::uint64_t{bytes[at + 1]} << 16) |
             (std::uint64_t{bytes[at + 2]} << 8) | std::uint64_t{bytes[at + 3]};
    };
    return std::make_pair(be32(16), be32(20));
  }
  // stbi_info_from_memory tries its formats in turn, so without this test a file of another kind
  // could supply the size.
  if (!signature_matches(format, bytes)) return std::nullopt;
  int width = 0, height = 0, channels = 0;
  // Fails on a JPEG whose size lies beyond the bytes read so far; decode_with_stb asks again with
  // the whole file.
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) != 1) {
    return std::nullopt;
  }
  return std::make_pair(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Reads four bytes without a bounds check; callers make sure they are there.
std::uint32_t be32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// Deflate turns one byte into at most 1032 (a 258-byte match in two one-bit codes).
constexpr std::uint64_t kMaxInflateRatio = 1032;

std::string png_error(const std::string& reason) { return "Format error decoding Png: " + reason; }

// Samples per pixel of a PNG colour type; 0 for a type PNG does not have.
unsigned png_samples(std::uint8_t colour) {
  switch (colour) {
    case 0:
    // A palette image stores one index per pixel, so it counts as one sample although it decodes
    // to three or four.
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

// The chunk walk described at read_image_file; nothing is inflated or allocated.
std::expected<void, std::string> check_png_chunks(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kPngSignature, 8) != 0)
    return std::unexpected(png_error("not a Png file"));
  // Chunks start right after the signature. From here on `at` never exceeds the file's size, so
  // the subtractions below cannot wrap.
  std::size_t at = 8;
  std::uint64_t width = 0, height = 0, bits_per_pixel = 0, image_data = 0;
  bool ended = false;
  for (bool first = true; !ended; first = false) {
    // A chunk takes at least 12 bytes: length, type and CRC, four each. A file whose last chunk is
    // not IEND also fails here, as the loop looks for one more.
    if (bytes.size() - at < 12) return std::unexpected(png_error("the file ends inside a chunk"));
    const std::uint32_t length = be32(bytes.data() + at);
    // PNG allows lengths up to 2^31 - 1. The length is compared with what remains instead of being
    // added to `at`, which leaves no sum to overflow.
    if (length > 0x7FFFFFFFu || length > bytes.size() - at - 12)
      return std::unexpected(png_error("the file ends inside a chunk"));
    const std::uint8_t* type = bytes.data() + at + 4;
    const std::uint8_t* data = type + 4;
    const std::string name(type, type + 4);
    // Done before the name is put into any message, so arbitrary bytes from the file do not reach
    // the error text.
    if (!std::all_of(type, type + 4, [](std::uint8_t c) { return std::isalpha(c) != 0; }))
      return std::unexpected(png_error("invalid chunk type"));
    // A PNG CRC covers the type and the data but not the length, hence the start at `type` and the
    // four extra bytes.
    if (libdeflate_crc32(0, type, std::size_t{length} + 4) != be32(data + length))
      return std::unexpected(png_error("CRC mismatch in the " + name + " chunk"));
    // Bit 5 is what makes an ASCII letter lower case: 'I' (0x49) lacks it and is critical, 't'
    // (0x74) has it and marks a chunk a reader may ignore.
    const bool critical = (type[0] & 0x20) == 0;
    // One comparison catches both faults: a first chunk that is not IHDR, and an IHDR that comes
    // later.
    if (first != (name == "IHDR")) return std::unexpected(png_error("misplaced IHDR chunk"));
    if (name == "IHDR") {
      if (length != 13) return std::unexpected(png_error("invalid IHDR chunk"));
      width = be32(data);
      height = be32(data + 4);
      // 8-bit RGB gives 8 * 3 = 24. An unknown colour type counts 0 samples, so the product is
      // zero and the test below refuses it together with a zero bit depth.
      bits_per_pixel = std::uint64_t{data[8]} * png_samples(data[9]);
      if (width == 0 || height == 0 || bits_per_pixel == 0)
        return std::unexpected(png_error("invalid IHDR chunk"));
      // Four bytes stand for an RGBA pixel of 8-bit samples. This also bounds width * height,
      // which keeps the product computed after the loop within 64 bits.
      if (over_limit(width, height, 4)) return std::unexpected(too_large("Png", width, height));
    } else if (name == "IDAT") {
      // The compressed data may be split over several IDAT chunks and forms one stream, so the
      // lengths are summed.
      image_data += length;
    } else if (name == "IEND") {
      // Ends the walk; bytes after IEND are not looked at.
      ended = true;
    } else if (critical && name != "PLTE") {
      return std::unexpected(png_error("unknown critical chunk " + name));
    }
    at += 12 + std::size_t{length};
  }
  if (image_data == 0) return std::unexpected(png_error("no image data"));
  // A lower bound of what the image data must inflate to (filter bytes and rounding aside).
  const std::uint64_t needed = width * height * bits_per_pixel / 8;
  // 1920x1080 in 8-bit RGB needs 6,220,800 bytes, so fewer than 6028 bytes of image data cannot be
  // enough. This stops a tiny file from claiming a huge picture before memory is taken for it.
  if (image_data * kMaxInflateRatio < needed) {
    return std::unexpected(
        png_error("the image data is too short for " + std::to_string(width) + "x" + std::to_string(height)));
  }
  return {};
}

using SpngContext = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// Yields the error side alone, so functions with different result types can return it directly.
std::unexpected<std::string> spng_failure(int code) {
  return std::unexpected("Format error decoding Png: " + std::string(spng_strerror(code)));
}

// A decoder over `bytes` with this reader's limits, its header read.
std::expected<std::pair<SpngContext, spng_ihdr>, std::string> open_png(
    const std::vector<std::uint8_t>& bytes) {
  // libspng reads from the caller's buffer without copying it, so `bytes` must outlive the
  // returned context.
  SpngContext ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) return std::unexpected(std::string("out of memory"));
  // Neither side may exceed 65536 pixels. The area has its own check in the callers, since two
  // sides within this limit can still make far too many pixels.
  spng_set_image_limits(ctx.get(), 1u << 16, 1u << 16);
  // The first limit is for one chunk, the second for the chunk data libspng keeps, 64 MiB each.
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  // A damaged file is an error, whichever chunk the damage is in: a damaged tRNS would change
  // the pixels as surely as a damaged IDAT.
  spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return spng_failure(rc);
  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return spng_failure(rc);
  return std::pair{std::move(ctx), ihdr};
}

// Keeps the channels and depth the file has, unlike decode_png_into, which makes everything 8-bit
// RGBA. Each case must set `channels` and `format` to describe the same layout; the size
// comparison further down refuses a mismatch.
std::expected<Image, std::string> decode_png(const std::vector<std::uint8_t>& bytes) {
  auto png = open_png(bytes);
  if (!png) return std::unexpected(png.error());
  auto& [ctx, ihdr] = *png;
  spng_trns trns{};
  // A PNG without tRNS gives an error code here, which simply means no extra transparency.
  const bool has_trns = spng_get_trns(ctx.get(), &trns) == 0;

  Image image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  int format = SPNG_FMT_RGBA8;
  int flags = 0;
  const bool deep = ihdr.bit_depth == 16;
  switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      if (has_trns) {
        image.channels = 2;
        format = deep ? SPNG_FMT_GA16 : SPNG_FMT_GA8;
        flags = SPNG_DECODE_TRNS;
      } else {
        image.channels = 1;
        // SPNG_FMT_PNG keeps the stored layout, with 16-bit samples in the machine's byte order.
        // G8 widens grey of 1, 2 or 4 bits to a byte per pixel.
        format = deep ? SPNG_FMT_PNG : SPNG_FMT_G8;
      }
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      // libspng's GA formats add alpha to plain grey; grey with alpha is read as stored.
      image.channels = 2;
      format = SPNG_FMT_PNG;
      break;
    case SPNG_COLOR_TYPE_INDEXED:
      // Palette indices are replaced by their colours; a fourth channel is added when tRNS gives
      // the entries alpha.
      image.channels = has_trns ? 4 : 3;
      format = has_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
      flags = has_trns ? SPNG_DECODE_TRNS : 0;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      if (has_trns) {
        image.channels = 4;
        format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
        flags = SPNG_DECODE_TRNS;
      } else {
        image.channels = 3;
        format = deep ? SPNG_FMT_PNG : SPNG_FMT_RGB8;
      }
      break;
    default:
      image.channels = 4;
      format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
      break;
  }
  // Must be set, like `channels`, before the pixel and row sizes are asked for below. A palette
  // holds 8-bit colours, so an indexed image is 8-bit here whatever its header says.
  image.bit_depth = deep && ihdr.color_type != SPNG_COLOR_TYPE_INDEXED ? 16 : 8;

  // The check made on reading assumed four bytes a pixel; this one uses the layout just chosen,
  // which can be larger with 16-bit samples.
  if (over_limit(ihdr.width, ihdr.height, image.pixel_bytes())) {
    return std::unexpected(too_large("Png", ihdr.width, ihdr.height));
  }
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), format, &size)) return spng_failure(rc);
  // The rest of the code finds rows through row_bytes(), so libspng has to agree on the total
  // before it writes into the buffer.
  if (size != image.row_bytes() * image.height)
    return std::unexpected(std::string("Format error decoding Png: unexpected layout"));
  image.pixels.resize(size);
  if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), size, format, flags))
    return spng_failure(rc);
  return image;
}

std::expected<Image, std::string> decode_with_stb(Format format, const std::vector<std::uint8_t>& bytes) {
  if (!signature_matches(format, bytes)) {
    return std::unexpected("Format error decoding " + format_name(format) + ": not a " + format_name(format) +
                           " file");
  }
  int width = 0, height = 0, channels = 0;
  // Judged before stb_image allocates for the pixels. If the header cannot be read, the load below
  // fails and supplies the reason. A channel count of 0 is raised to 1 to keep it out of the
  // division in over_limit.
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) == 1 &&
      over_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                 static_cast<std::uint64_t>(std::max(channels, 1)))) {
    return std::unexpected(too_large(format_name(format), static_cast<std::uint64_t>(width),
                                     static_cast<std::uint64_t>(height)));
  }
  // The final 0 asks for the channels the file has, with no conversion.
  stbi_uc* decoded =
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 0);
  if (decoded == nullptr) {
    return std::unexpected("Format error decoding " + format_name(format) + ": " + stbi_failure_reason());
  }
  // Takes ownership before the copy, so stb_image's buffer is released even if growing `pixels`
  // throws.
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> owner(decoded, &stbi_image_free);
  Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.channels = static_cast<std::uint8_t>(channels);
  image.bit_depth = 8;
  image.pixels.assign(decoded, decoded + image.row_bytes() * image.height);
  return image;
}

}  // namespace

namespace {

std::expected<ImageFile, std::string> read_opened(const OpenFile& file, Format format) {
  // A width and height of 0 mean that the header did not yield a size.
  ImageFile image{format, {}, 0, 0};
  if (auto read = read_more(file, image.bytes, std::min<std::uint64_t>(file.size, kHeaderBytes)); !read) {
    return std::unexpected(read.error());
  }
  // The size the header declares is judged before the rest of the file is read.
  if (auto declared = declared_size(format, image.bytes)) {
    if (over_limit(declared->first, declared->second, 4))
      return std::unexpected(too_large(format_name(format), declared->first, declared->second));
    image.width = static_cast<std::uint32_t>(declared->first);
    image.height = static_cast<std::uint32_t>(declared->second);
  }
  // The first read took at most file.size bytes, so the difference cannot wrap. For a file that
  // fits in the first 64 KiB it is 0 and nothing more is read.
  if (auto read = read_more(file, image.bytes, file.size - image.bytes.size()); !read)
    return std::unexpected(read.error());
  // stb_image takes its length as an int; the casts in decode_with_stb rely on this bound.
  if (image.bytes.size() > static_cast<std::size_t>(INT32_MAX))
    return std::unexpected(std::string("file too large"));
  if (format == Format::png) {
    // decode_screenshot_png does not check CRCs, chunk order or the size limit again; it depends
    // on this walk having passed.
    if (auto checked = check_png_chunks(image.bytes); !checked) return std::unexpected(checked.error());
  }
  return image;
}

}  // namespace

// The format is settled first, so a name with an unsupported extension is refused without opening
// the file.
std::expected<ImageFile, std::string> read_image_file(const std::filesystem::path& path) {
  auto format = format_of(path);
  if (!format) return std::unexpected(format.error());
  OpenFile file;
  if (auto opened = open_image_file(path, file); !opened) return std::unexpected(opened.error());
  return read_opened(file, *format);
}

std::expected<ImageFile, std::string> read_image_file(int fd, ImageFormat format) {
  OpenFile file;
  // Works on a duplicate, so the destructor leaves the caller's descriptor open. Both share one
  // file offset: reading begins where the caller's descriptor stands and moves it along.
  file.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (file.fd < 0) return std::unexpected(os_error(errno));
  if (auto checked = check_open_file(file); !checked) return std::unexpected(checked.error());
  return read_opened(file, format);
}

std::expected<Image, std::string> decode_image(const ImageFile& file) {
  if (file.format == Format::png) return decode_png(file.bytes);
  return decode_with_stb(file.format, file.bytes);
}

// Unfilters one row of 8-bit RGB (3) or RGBA (4) samples into RGBA: `predict` gets the left,
// upper and upper-left neighbours of each sample, read back from the output (the row above
// the first is zeros).
template <unsigned Samples, class Predict>
void unfilter_pixels(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* above,
                     std::uint32_t width, Predict predict) {
  // The first pixel has nothing to its left, so those neighbours count as 0. Sums wrap modulo 256,
  // as PNG filtering needs: 200 + 100 gives 44.
  for (unsigned c = 0; c < Samples; ++c) out[c] = static_cast<std::uint8_t>(in[c] + predict(0, above[c], 0));
  if constexpr (Samples == 3) out[3] = 255;
  // Has to run left to right, since `left` is the output pixel just written. Input advances by
  // Samples bytes, but output and the row above by 4, because both are already RGBA.
  for (std::uint32_t x = 1; x < width; ++x) {
    const std::uint8_t* i = in + std::size_t{x} * Samples;
    std::uint8_t* o = out + std::size_t{x} * 4;
    const std::uint8_t* a = above + std::size_t{x} * 4;
    const std::uint8_t* left = o - 4;
    const std::uint8_t* up_left = a - 4;
    for (unsigned c = 0; c < Samples; ++c)
      o[c] = static_cast<std::uint8_t>(i[c] + predict(left[c], a[c], up_left[c]));
    if constexpr (Samples == 3) o[3] = 255;
  }
}

// Picks the predictor once per row, so each pixel loop is compiled for one filter and one sample
// count and does not branch on either.
template <unsigned Samples>
void unfilter_row(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* above,
                  std::uint32_t width) {
  switch (filter) {
    case 0:
      unfilter_pixels<Samples>(in, out, above, width, [](int, int, int) { return 0; });
      break;
    case 1:
      unfilter_pixels<Samples>(in, out, above, width, [](int left, int, int) { return left; });
      break;
    case 2:
      unfilter_pixels<Samples>(in, out, above, width, [](int, int up, int) { return up; });
      break;
    case 3:
      // Added as ints, so the sum does not wrap before it is halved: 255 and 254 give 254.
      unfilter_pixels<Samples>(in, out, above, width, [](int left, int up, int) { return (left + up) / 2; });
      break;
    // Filter 4, Paeth. Any larger number would also end up here, which is why the caller refuses
    // those first.
    default:
      unfilter_pixels<Samples>(in, out, above, width, [](int left, int up, int up_left) {
        const int p = left + up - up_left;
        const int pa = std::abs(p - left);
        const int pb = std::abs(p - up);
        const int pc = std::abs(p - up_left);
        // Takes the neighbour closest to p, ties going to left, then up. With left 50, up 80 and
        // upper-left 60, p is 70 and the distances are 20, 10 and 10, so up is chosen. Another tie
        // order would corrupt the picture.
        return pa <= pb && pa <= pc ? left : pb <= pc ? up : up_left;
      });
      break;
  }
}

// 8-bit RGB or RGBA without interlacing or tRNS, which is what desktops' screenshot tools
// write: inflated in one call by libdeflate (zlib copies the long runs of screen content a
// byte at a time, which was most of a screenshot's decoding) and unfiltered straight into
// RGBA. Nullopt for any other kind of PNG. The chunks were checked by read_image_file.
std::optional<std::expected<void, std::string>> decode_screenshot_png(std::span<const std::uint8_t> bytes,
                                                                      RgbaFrame& frame) {
  // There are three outcomes: nullopt sends the caller to libspng, an error means damaged data or
  // no memory, and an empty success means `frame` is filled.
  std::uint32_t width = 0, height = 0;
  unsigned samples = 0;
  std::vector<std::uint8_t> joined;
  std::span<const std::uint8_t> compressed;
  std::size_t idat_chunks = 0;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(bytes.data() + at);
    if (length > bytes.size() - at - 12)
      return std::nullopt;  // not from read_image_file: the slow road judges it
    const std::string_view name(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    const std::span<const std::uint8_t> data = bytes.subspan(at + 8, length);
    if (name == "IHDR") {
      if (length != 13) return std::nullopt;
      // Bytes 8, 9 and 12 of IHDR are the bit depth, the colour type (2 is RGB, 6 is RGBA) and the
      // interlace method.
      const bool plain = data[8] == 8 && (data[9] == 2 || data[9] == 6) && data[12] == 0;
      if (!plain) return std::nullopt;
      width = be32(data.data());
      height = be32(data.data() + 4);
      samples = data[9] == 2 ? 3 : 4;
    } else if (name == "tRNS") {
      return std::nullopt;
    } else if (name == "IDAT") {
      // A single IDAT is inflated in place without a copy. With parts A, B and C, `compressed` is
      // A after the first; the second puts A and then B into `joined`, and the third appends C.
      if (++idat_chunks == 2) joined.assign(compressed.begin(), compressed.end());
      if (idat_chunks >= 2) joined.insert(joined.end(), data.begin(), data.end());
      compressed = data;
    } else if (name == "IEND") {
      break;
    }
    at += 12 + std::size_t{length};
  }
  if (samples == 0 || idat_chunks == 0) return std::nullopt;
  // By now `compressed` covers just the last part, so it is pointed at the joined stream.
  if (idat_chunks >= 2) compressed = joined;

  const std::size_t row_bytes = std::size_t{width} * samples;
  LargeBuffer rows;
  // Each row is preceded by its filter byte: 1920x1080 in RGB takes (5760 + 1) * 1080 = 6,221,880
  // bytes.
  rows.resize((row_bytes + 1) * height);
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!inflater) return std::unexpected(std::string("out of memory"));
  // Exactly the rows' size, or the data is damaged.
  if (libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), rows.data(),
                                 rows.size(), nullptr) != LIBDEFLATE_SUCCESS) {
    return std::unexpected(png_error("the image data is damaged or does not fit " + std::to_string(width) +
                                     "x" + std::to_string(height)));
  }
  frame.pixels.resize(std::size_t{width} * height * 4);
  const std::vector<std::uint8_t> zeros(std::size_t{width} * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rows.data() + (row_bytes + 1) * y;
    if (row[0] > 4) return std::unexpected(png_error("invalid filter type " + std::to_string(row[0])));
    std::uint8_t* out = frame.pixels.data() + std::size_t{width} * 4 * y;
    // Filters refer to unfiltered neighbours, so this is the finished output row, not the raw one,
    // and rows must be done from top to bottom.
    const std::uint8_t* above = y > 0 ? out - std::size_t{width} * 4 : zeros.data();
    if (samples == 3) {
      unfilter_row<3>(row[0], row + 1, out, above, width);
    } else {
      unfilter_row<4>(row[0], row + 1, out, above, width);
    }
  }
  // Set last: after an error the pixels may be partly overwritten while the frame still has its
  // former width and height.
  frame.width = width;
  frame.height = height;
  return std::expected<void, std::string>{};
}

std::expected<void, std::string> decode_png_into(const ImageFile& file, RgbaFrame& frame) {
  if (file.format != Format::png) return std::unexpected(std::string("not a PNG file"));
  // An error from the fast path is final and is returned like a success; libspng gets just the
  // kinds of PNG that path declines.
  if (auto screenshot = decode_screenshot_png(file.bytes, frame)) return *screenshot;
  auto png = open_png(file.bytes);
  if (!png) return std::unexpected(png.error());
  auto& [ctx, ihdr] = *png;
  if (over_limit(ihdr.width, ihdr.height, 4))
    return std::unexpected(too_large("Png", ihdr.width, ihdr.height));
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return spng_failure(rc);
  if (size != std::size_t{ihdr.width} * ihdr.height * 4) {
    return std::unexpected(std::string("Format error decoding Png: unexpected layout"));
  }
  frame.pixels.resize(size);
  // Grey, palette, 16-bit and interlaced images all come out as 8-bit RGBA, with tRNS applied as
  // alpha.
  if (int rc = spng_decode_image(ctx.get(), frame.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
    return spng_failure(rc);
  }
  frame.width = ihdr.width;
  frame.height = ihdr.height;
  return {};
}

std::expected<Image, std::string> read_image(const std::filesystem::path& path) {
  auto file = read_image_file(path);
  if (!file) return std::unexpected(file.error());
  return decode_image(*file);
}

Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  // Clamping the corner first means the subtractions below cannot wrap. In an image 100 wide, x =
  // 90 with width 20 gives 10 columns, and x = 150 gives left = 100 and none.
  const std::uint32_t left = std::min(x, image.width);
  const std::uint32_t top = std::min(y, image.height);
  Image out;
  out.channels = image.channels;
  out.bit_depth = image.bit_depth;
  out.width = std::min(width, image.width - left);
  out.height = std::min(height, image.height - top);
  const std::size_t pixel = image.pixel_bytes();
  const std::size_t row = out.width * pixel;
  out.pixels.resize(row * out.height);
  if (out.pixels.empty()) return out;  // nothing to copy, and no buffer to copy into
  for (std::uint32_t r = 0; r < out.height; ++r) {
    // The row number is widened to size_t before multiplying, so the offset does not overflow 32
    // bits in a large image.
    const std::uint8_t* from =
        image.pixels.data() + (std::size_t{top} + r) * image.row_bytes() + left * pixel;
    std::memcpy(out.pixels.data() + r * row, from, row);
  }
  return out;
}

}  // namespace ravo
