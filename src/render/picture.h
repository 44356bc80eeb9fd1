#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorn {

class FrameBuffer;
class MessageLog;

// A picture read from a file: a texture map or a render background.
// Exactly what the file held is kept (palette indices for BMP, the packed
// pixel rows for PICT); samplePicture() gives the colours.
struct Picture {
    enum Kind : int { None = 0, Bmp = 1, Pict = 2 };
    Kind kind = None;
    std::string name;
    int width = 0;
    int height = 0;
    // Implementation data of the kind (rows, palette, pixel size).
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> palette;  // BMP: red, green, blue per entry
    int rowBytes = 0;
    int pixelSize = 0;  // PICT: 16 or 32; BMP input of 24/32 bits: 24 or 32
};

// Reads `name` into `picture` (BMP when the name ends in ".bmp", any case,
// else PICT). Reports problems to `log` with the program's messages and
// returns false; the picture is then empty.
bool loadPicture(const std::string& name, Picture& picture, MessageLog& log);
void releasePicture(Picture& picture);

// Channel 0 red, 1 green, 2 blue of pixel (x, y), row 0 the top; 0-255.
// Coordinates outside the picture give 0.
int samplePicture(const Picture& picture, int x, int y, int channel);

// Writes the frame buffer reduced 2 x 2 as a 24-bit (or 32-bit, with a
// coverage byte) BMP file. Reports "Cannot open output file: %s" and returns
// false when the file cannot be written.
bool writeFrameBmp(const std::string& name, const FrameBuffer& buffer, bool bits32, MessageLog& log);

}  // namespace vorn
