// Images: image views' images and frames, the image renderer, and decoding image files, good and bad.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/uikit/render/ImageDecoding.h"
#include "platform/uikit/render/ImageRenderer.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/render/Renderer.h"
#include "platform/uikit/UIKitError.h"
#include "testing/TemporaryFolder.h"
#include "platform/uikit/render/tests/RendererTesting.h"

namespace uikit {
namespace {

using namespace renderer_testing;

/// A 4 × 2 bitmap: left half red, right half blue, opaque.
std::shared_ptr<UIImage> halvesImage() {
  // The renderer is given a size and no scale here; the PNG test below depends on the result being
  // 4 × 2 pixels, since it decodes at scale 2 and expects a 2 × 1 point size.
  return UIGraphicsImageRenderer({4, 2}).image([](UIGraphicsImageRendererContext& c) {
    c.setFillColor(UIColor::redColor());
    c.fillRect({0, 0, 2, 2});
    c.setFillColor(UIColor(0, 0, 1));
    c.fillRect({2, 0, 2, 2});
  });
}

TEST_F(RendererTests, ImageViewsDrawImagesAndTintTemplates) {
  auto root = box({0, 0, 40, 20}, UIColor::whiteColor());
  auto plain = std::make_shared<UIImageView>();
  plain->setFrame({0, 0, 20, 20});
  plain->setImage(halvesImage());
  auto tinted = std::make_shared<UIImageView>();
  tinted->setFrame({20, 0, 20, 20});
  // A template image keeps only its alpha. Both halves are opaque, so the whole image takes the
  // green tint, and the probes over its red half and its blue half both expect green.
  tinted->setImage(halvesImage()->imageWithRenderingMode(UIImageRenderingMode::AlwaysTemplate));
  tinted->setTintColor(UIColor(0, 1, 0));
  root->addSubview(plain);
  root->addSubview(tinted);
  auto image = Renderer::renderView(*root, 1);
  ASSERT_TRUE(image.ok());
  // The 4 × 2 image is drawn across the 20-point view, so x = 3 falls in its red half and x = 17
  // in its blue half.
  EXPECT_TRUE(near(pixelAt(**image, 3, 10), kRed));
  EXPECT_TRUE(near(pixelAt(**image, 17, 10), kBlue));
  EXPECT_TRUE(near(pixelAt(**image, 23, 10), kGreen));
  EXPECT_TRUE(near(pixelAt(**image, 37, 10), kGreen));
}

TEST_F(RendererTests, ImageViewsDrawTheFrameOfTheMomentDrawn) {
  // Each frame is one solid colour, so a single probe tells which frame was drawn.
  auto filled = [](UIColor color) {
    return UIGraphicsImageRenderer({2, 2}).image([&](UIGraphicsImageRendererContext& c) {
      c.setFillColor(color);
      c.fillRect({0, 0, 2, 2});
    });
  };
  auto root = box({0, 0, 10, 10}, UIColor::whiteColor());
  auto view = std::make_shared<UIImageView>();
  view->setFrame({0, 0, 10, 10});
  view->setImage(filled(UIColor(0, 1, 0)));
  // Two frames over one second, played once: red shows for the first half second and blue for the
  // second. After that the view goes back to its still green image.
  view->animationImages = {filled(UIColor::redColor()), filled(UIColor(0, 0, 1))};
  view->animationDuration = 1;
  view->animationRepeatCount = 1;
  root->addSubview(view);
  double start = CACurrentMediaTime();
  view->startAnimating();
  // Worked through: 0.25 s falls in the red frame's half and 0.75 s in the blue frame's. At 1.5 s
  // the only repeat has ended, so the view shows green.
  const std::pair<double, RGBA> cases[] = {{0.25, kRed}, {0.75, kBlue}, {1.5, kGreen}};
  for (const auto& [at, color] : cases) {
    SCOPED_TRACE(at);
    // The draw time is passed explicitly, so the manual clock never has to be advanced.
    auto image = Renderer::renderView(*root, 1, start + at);
    ASSERT_TRUE(image.ok());
    EXPECT_TRUE(near(pixelAt(**image, 5, 5), color)) << "the image once the last repeat ends";
  }
}

TEST_F(RendererTests, ImageRendererFillsBandsAndTilesPatterns) {
  // A slanted band on a transparent tile, then tiled over a strip and cropped by pixels.
  UIGraphicsImageRenderer tileRenderer({12, 2}, 2);
  auto tile = tileRenderer.image([](UIGraphicsImageRendererContext& c) {
    UIBezierPath band;
    band.moveTo({0, 2});
    band.addLineTo({4, 0});
    band.addLineTo({10, 0});
    band.addLineTo({6, 2});
    band.addLineTo({0, 2});
    c.setFillColor(UIColor::redColor());
    c.fillPath(band);
  });
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->cgImage()->width, 24);
  // Pixel 23 covers the point range x 11.5 to 12. At y = 0.5 the band's slanted edges sit at x = 4
  // − 2·0.5 = 3 and x = 10 − 2·0.5 = 9, so this pixel is transparent. Pixel 14 (x = 7) lies inside
  // the band and is red.
  EXPECT_EQ(pixelAt(*tile, 23, 1).a, 0);
  EXPECT_TRUE(near(pixelAt(*tile, 14, 1), kRed));

  // The 36-point strip is 72 pixels wide and holds three 24-pixel copies of the tile, so pixel 14
  // repeats at 38 and at 62.
  auto strip = UIGraphicsImageRenderer({36, 2}, 2).image(
      [&](UIGraphicsImageRendererContext& c) { c.drawImageAsPattern(*tile, {0, 0, 36, 2}); });
  ASSERT_TRUE(strip);
  for (int k : {0, 1, 2}) EXPECT_EQ(strip->cgImage()->pixel(14 + 24 * k, 1), tile->cgImage()->pixel(14, 1));

  // The crop rectangle is in pixels. Crop pixel 9 is strip pixel 5 + 9 = 14.
  auto crop = CGImageCreateWithImageInRect(strip->cgImage(), {5, 0, 24, 4});
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->width, 24);
  EXPECT_EQ(crop->pixel(9, 1), strip->cgImage()->pixel(14, 1));
  // A rectangle entirely outside the 72-pixel strip gives null, and so does a NaN origin. Null
  // also comes back for an empty size and for a million-by-a-million one.
  EXPECT_EQ(CGImageCreateWithImageInRect(strip->cgImage(), {100, 0, 4, 4}), nullptr);
  EXPECT_EQ(CGImageCreateWithImageInRect(strip->cgImage(), {NAN, 0, 4, 4}), nullptr);
  EXPECT_EQ(UIGraphicsImageRenderer({0, 2}).image({}), nullptr);
  EXPECT_EQ(UIGraphicsImageRenderer({1e6, 1e6}).image({}), nullptr);
}

/// A JPEG of `image` with an EXIF segment carrying `orientation`, right after the start marker.
std::string jpegWithOrientation(const UIImage& image, int orientation) {
  const auto& bitmap = *image.cgImage();
  // The pixbuf has three bytes per pixel and no alpha. Only opaque images pass through, so
  // premultiplied and straight values agree.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, bitmap.width, bitmap.height);
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x) {
      guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * 3;
      // The packed pixel holds red in bits 16–23, green in bits 8–15 and blue in the low byte,
      // which is the layout pixelAt reads.
      std::uint32_t v = bitmap.pixel(x, y);
      p[0] = v >> 16 & 255; p[1] = v >> 8 & 255; p[2] = v & 255;
    }
  gchar* buffer = nullptr;
  gsize size = 0;
  // Quality 100 keeps the decoded colours close, though the checks still allow a tolerance of 60.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "100", nullptr));
  g_object_unref(pixbuf);
  std::string jpeg(buffer, size);
  g_free(buffer);
  // APP1 "Exif", big-endian TIFF header, one IFD with the orientation entry (tag 0x0112, SHORT).
  const unsigned char exif[] = {
      0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
      'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,
      0x00, 0x01,
      0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, static_cast<unsigned char>(orientation), 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00};
  // Offset 2 is just past the start-of-image marker, so this segment comes before every segment
  // the encoder wrote.
  jpeg.insert(2, reinterpret_cast<const char*>(exif), sizeof exif);
  return jpeg;
}

TEST_F(RendererTests, DecodesPNGAndJPEGFilesUpright) {
  auto source = halvesImage();
  auto png = UIImagePNGRepresentation(*source);
  ASSERT_TRUE(png.ok());
  // PNG is lossless, so the pixels must match exactly. At scale 2 the 4 × 2 pixels become a 2 × 1
  // point size.
  auto fromPNG = decodeImage(png->view(), 2);
  ASSERT_TRUE(fromPNG.ok());
  EXPECT_EQ((*fromPNG)->cgImage()->pixels, source->cgImage()->pixels);
  EXPECT_EQ((*fromPNG)->size(), (CGSize{2, 1}));

  // Orientation 6: the stored image is turned a quarter clockwise to be shown, so its left
  // (red) half becomes the top.
  auto turned = decodeImage(jpegWithOrientation(*source, 6));
  ASSERT_TRUE(turned.ok());
  // A quarter turn swaps the sides: the stored 4 × 2 image decodes as 2 wide by 4 tall.
  EXPECT_EQ((*turned)->cgImage()->width, 2);
  EXPECT_EQ((*turned)->cgImage()->height, 4);
  EXPECT_TRUE(near(pixelAt(**turned, 0, 0), kRed, 60));
  EXPECT_TRUE(near(pixelAt(**turned, 1, 3), kBlue, 60));
  // Orientation 1 means no turn, so the width stays 4.
  auto plain = decodeImage(jpegWithOrientation(*source, 1));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)->cgImage()->width, 4);

  testing_support::TemporaryFolder folder;
  // This round trip through a real file covers the path-based writer and reader.
  ASSERT_TRUE(writePNG(*source, folder.file("halves.png")).ok());
  auto read = readImageFile(folder.file("halves.png"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ((*read)->cgImage()->pixels, source->cgImage()->pixels);
}

std::uint32_t crc32Of(const std::string& bytes) {
  // A bitwise CRC-32 over the chunk type and data, which is the checksum every PNG chunk carries
  // after its data.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u − (crc & 1) is all ones when the low bit is set and zero otherwise. The polynomial is
    // therefore XORed in only on a set bit, with no branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

/// The signature and a valid header chunk of a PNG of the given size, then the start of an image
/// data chunk (which is where a decoder learns the size), and the end chunk when `ended`.
std::string pngHeader(std::uint32_t width, std::uint32_t height, bool ended) {
  // PNG stores its lengths, sizes and checksums big-endian.
  auto be = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::string chunk = "IHDR" + be(width) + be(height) + std::string("\x08\x06\x00\x00\x00", 5);
  std::string data = "IDAT" + std::string("\x78\x9c\x63\x00", 4);
  // Each chunk is laid out as its length, then its type and data, then the CRC of type plus data.
  // The header's length of 13 counts 4 bytes of width, 4 of height and the 5 bytes after them.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + chunk + be(crc32Of(chunk)) + be(4) + data +
         be(crc32Of(data)) + (ended ? be(0) + "IEND" + be(crc32Of("IEND")) : "");
}

/// `jpeg` with its frame header declaring 60000 × 60000 pixels.
std::string hugeJPEG(std::string jpeg) {
  // In the frame header, the marker and its two-byte length are followed by one precision byte.
  // Height then starts 5 bytes after the marker and width 7 bytes after it.
  std::size_t frame = jpeg.find("\xff\xc0");
  // An empty result would be refused as an unsupported format, so the huge-JPEG case fails instead
  // of passing.
  if (frame == std::string::npos) return {};
  for (std::size_t at : {frame + 5, frame + 7}) {
    jpeg[at] = static_cast<char>(60000 >> 8);
    jpeg[at + 1] = static_cast<char>(60000 & 255);
  }
  return jpeg;
}

TEST_F(RendererTests, RefusesBadImageFilesWithClearErrors) {
  auto png = UIImagePNGRepresentation(*halvesImage());
  ASSERT_TRUE(png.ok());
  std::string jpeg = jpegWithOrientation(*halvesImage(), 1);
  // By its use below, this is the JPEG with an extra segment right after the start marker. The
  // segment's body looks like an end marker, and the decoder must read past it.
  std::string withMarkerInHeader = std::string("\xff\xd8\xff\xe2\x00\x04\xff\xd9", 8) + jpeg.substr(2);
  ASSERT_TRUE(decodeImage(withMarkerInHeader).ok());
  struct Case {
    const char* name;
    std::string bytes;
    UIKitError code;
  } cases[] = {
      {"empty", "", UIKitError::ImageUnsupportedFormat},
      {"another format", "GIF89a\x01\x00\x01\x00", UIKitError::ImageUnsupportedFormat},
      {"truncated PNG", png->bytes().substr(0, png->size() / 2), UIKitError::ImageDecoding},
      {"PNG without data", pngHeader(4, 4, false), UIKitError::ImageDecoding},
      {"huge PNG", pngHeader(100000, 100000, true), UIKitError::ImageTooLarge},
      {"JPEG start only", std::string("\xff\xd8\xff\xe0\x00\x10", 6), UIKitError::ImageDecoding},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() - 40), UIKitError::ImageDecoding},
      {"truncated JPEG with an end marker in a header segment", withMarkerInHeader.substr(0, jpeg.size() - 40),
       UIKitError::ImageDecoding},
      {"huge JPEG", hugeJPEG(jpeg), UIKitError::ImageTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decodeImage(c.bytes);
    // Every bad input must fail with an error in the UIKit domain whose code is the case's enum
    // value widened to 64 bits.
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().domain(), kUIKitErrorDomain);
    EXPECT_EQ(image.error().code(), static_cast<std::int64_t>(c.code));
  }
  EXPECT_FALSE(UIImagePNGRepresentation(*UIImage::create({4, 4})).ok());
  // A hand-made bitmap with fewer pixels than its size says is never read past its end.
  auto broken = std::make_shared<CGImage>();
  // The size claims 16 pixels, but only 3 are stored.
  broken->width = broken->height = 4;
  broken->pixels.resize(3);
  EXPECT_FALSE(UIImagePNGRepresentation(*UIImage::createWithCGImage(broken)).ok());
  EXPECT_EQ(CGImageCreateWithImageInRect(broken, {0, 0, 2, 2}), nullptr);
  auto view = std::make_shared<UIImageView>();
  view->setFrame({0, 0, 4, 4});
  view->setImage(UIImage::createWithCGImage(broken));
  // Rendering a view that shows the broken bitmap still succeeds.
  EXPECT_TRUE(Renderer::renderView(*view, 1).ok());
  // A view of zero width has nothing to render and returns an error.
  EXPECT_FALSE(Renderer::renderView(*UIView::create({0, 0, 0, 10})).ok());
  testing_support::TemporaryFolder folder;
  EXPECT_FALSE(readImageFile(folder.file("missing.png")).ok());
}

}  // namespace
}  // namespace uikit
