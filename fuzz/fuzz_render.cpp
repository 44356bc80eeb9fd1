// libFuzzer target: rendering (render mode) of arbitrary bytes.
//
// Input layout: one byte of switches, then the RIB file.
//   byte 0: bit 0 32-bit pictures, bits 1-2 tessellation level
// The picture size is kept small: every input starts with a Format of
// 32 x 24 written before its bytes, so a scene renders in milliseconds; a
// Format of its own may still change it (up to the renderer's limit).
//
// Each input gets a fresh context and runs through renderRibFile, the driver
// of `vorn8b render`, in a private working directory (pictures are written
// there and removed with it).

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/batch_context.h"
#include "core/command_file.h"
#include "fuzz_support.h"
#include "render/renderer.h"

// The renderer writes pictures: each at most the renderer's largest Format,
// 4096 x 4096, at 4 bytes a pixel, after its 54-byte header (an input that
// asks for that many pixels runs out of time first). Anything else it wrote
// would count against 64 KiB and 256 bytes for each byte of input.
constexpr vorn::fuzz::OutputBound kBound{
    .fixed = 64 * vorn::fuzz::kKiB,
    .perInputByte = 256,
    .perPicture = 54 + std::uintmax_t{4} * vorn::Renderer::kMaxImageSize *
                           vorn::Renderer::kMaxImageSize};

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t switches = 0;
    if (size >= 1) {
        switches = data[0];
        ++data;
        --size;
    }
    std::string scene = "Format 32 24 1\n";
    scene.append(reinterpret_cast<const char*>(data), size);
    vorn::fuzz::InputFile input("in.rib", reinterpret_cast<const std::uint8_t*>(scene.data()),
                                scene.size(), kBound);
    if (!input.ok()) return 0;

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::globalReset(ctx);
    ctx.tessellationLevel = (switches >> 1) & 0x03;
    ctx.names.currentRibName = input.name();
    vorn::renderRibFile(ctx, (switches & 0x01) != 0);
    return 0;
}
