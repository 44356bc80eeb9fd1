#include "render/frame_buffer.h"

#include <cstddef>
#include <new>
#include <stdexcept>

namespace vorn {

namespace {
// Largest image side the buffer is made for (the buffer is twice that).
constexpr int kMaxImageSide = 4096;
}  // namespace

bool FrameBuffer::allocate(int imageWidth, int imageHeight) {
    if (imageWidth <= 0 || imageHeight <= 0 || imageWidth > kMaxImageSide ||
        imageHeight > kMaxImageSide) {
        release();
        return false;
    }
    const int width = imageWidth * 2;
    const int height = imageHeight * 2;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (count != pixels_.size()) {
        // Give the old buffer back first so that both are never held at once.
        release();
        try {
            pixels_.resize(count);
        } catch (const std::bad_alloc&) {
            release();
            return false;
        } catch (const std::length_error&) {
            release();
            return false;
        }
    }
    width_ = width;
    height_ = height;
    return true;
}

void FrameBuffer::clear(float depth, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const FramePixel value{depth, 0, red, green, blue};
    for (FramePixel& pixel : pixels_) pixel = value;
}

void FrameBuffer::release() {
    std::vector<FramePixel>().swap(pixels_);
    width_ = 0;
    height_ = 0;
}

}  // namespace vorn
