#pragma once

// Shared by the libFuzzer targets: a private working directory, the input
// written there as a file, and a started batch context that keeps quiet.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {
class BatchContext;
}

namespace vorn::fuzz {

// Called from LLVMFuzzerInitialize. Creates the private directory
// ($TMPDIR/vorn8-fuzz-PID-XXXXXX, removed at exit; one left behind by a run
// that crashed is removed by the next run) and, because the inputs run
// with that directory as the working directory, gives libFuzzer an absolute
// -artifact_prefix (the directory it was started in, unless one was passed),
// so crash, timeout and OOM reproducers land where the run was started.
void initialize(int* argc, char*** argv);

// Makes the private directory the working directory for the lifetime of the
// object, with `name` holding `bytes`; on destruction every file the run left
// there is removed and the previous working directory is restored, so no
// input sees what an earlier one wrote.
class InputFile {
public:
    InputFile(std::string_view name, const std::uint8_t* bytes, std::size_t size);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool ok_ = false;
};

// Small capacities, so that every input runs in milliseconds: the limits of
// the polygon tables and the atom heap are reached by inputs of a few
// kilobytes, which is a path worth fuzzing too.
inline constexpr long kFuzzVertices = 2000;
inline constexpr long kFuzzEdges = 2000;
inline constexpr long kFuzzFaces = 2000;
inline constexpr long kFuzzAtomChunks = 4;

// Sets the small capacities, silences the message boxes and starts `ctx`.
// False when the stores cannot be allocated.
bool startQuiet(BatchContext& ctx);

}  // namespace vorn::fuzz
