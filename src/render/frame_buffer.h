#pragma once

#include <cstdint>
#include <vector>

namespace vorn {

// One supersampled pixel: depth (w = 1/z of the nearest surface; -2 nothing
// drawn, -1 background), the parity byte of the general-polygon fill, colour.
struct FramePixel {
    float depth;
    std::uint8_t parity;
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};
static_assert(sizeof(FramePixel) == 8);

inline constexpr float kDepthEmpty = -2.0f;
inline constexpr float kDepthBackground = -1.0f;

// The renderer's 2 x 2 supersampled picture: twice the image's width and
// height; row 0 is the top of the picture.
class FrameBuffer {
public:
    // Sizes the buffer for an image of `imageWidth` x `imageHeight` pixels.
    // False when the memory cannot be had.
    bool allocate(int imageWidth, int imageHeight);
    bool allocated() const { return !pixels_.empty(); }
    int width() const { return width_; }    // buffer pixels: 2 x image width
    int height() const { return height_; }  // buffer pixels: 2 x image height
    FramePixel* row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_); }
    const FramePixel* row(int y) const {
        return pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }
    void clear(float depth, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
    void release();

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<FramePixel> pixels_;
};

}  // namespace vorn
