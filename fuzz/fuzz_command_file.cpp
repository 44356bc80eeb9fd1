// libFuzzer target: the directive phase of a command file (`vorn8b run`) on
// arbitrary bytes. Only the settings are read; the chain never runs on fuzz
// input, since it would open and write the files the input names.
//
// Each input gets a fresh context and is read from a file in a private
// working directory.

#include <cstddef>
#include <cstdint>

#include "core/batch_context.h"
#include "direct/director_commands.h"
#include "core/command_file.h"
#include "fuzz_support.h"

// Reading the directives writes no file.
constexpr vorn::fuzz::OutputBound kBound{};

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    vorn::fuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorn::fuzz::InputFile input("in.ctl", data, size, kBound);
    if (!input.ok()) return 0;

    vorn::BatchContext ctx;
    if (!vorn::fuzz::startQuiet(ctx)) return 0;
    vorn::addDirectorCommands(ctx.commands);
    vorn::globalReset(ctx);
    vorn::readCommandFile(ctx, input.name());
    return 0;
}
