// libFuzzer target: the picture readers (BMP and PICT) on arbitrary bytes.
//
// Input layout: one byte choosing the reader (even: BMP, odd: PICT, by the
// file's extension as the program decides), then the file. A picture that
// loads is sampled at its corners and centre.

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/message_log.h"
#include "render/picture.h"

// Reading a picture writes no file.
constexpr vorn::fuzz::OutputBound kBound{};

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool pict = (data[0] & 1) != 0;
    vorn::fuzz::InputFile input(pict ? "in.pict" : "in.bmp", data + 1, size - 1, kBound);
    if (!input.ok()) return 0;
    vorn::MessageLog log;
    vorn::Picture picture;
    if (vorn::loadPicture(input.name(), picture, log)) {
        int sum = 0;
        for (int y : {0, picture.height / 2, picture.height - 1}) {
            for (int x : {0, picture.width / 2, picture.width - 1}) {
                for (int c = 0; c < 3; ++c) sum += vorn::samplePicture(picture, x, y, c);
            }
        }
        if (sum < 0) __builtin_trap();  // samples are bytes
    }
    vorn::releasePicture(picture);
    return 0;
}
