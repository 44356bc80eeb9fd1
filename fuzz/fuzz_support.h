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

// The most bytes the files an input's run leaves in the private directory
// may hold, besides the input file itself: `fixed`, `perInputByte` for each
// byte of the input, `perPicture` for each BMP picture (a file starting with
// "BM") and `perQuadric` for each quadric of the input (the words Cone,
// Cylinder, Disk and Sphere in any case). A run that leaves more fails.
struct OutputBound {
    std::uintmax_t fixed = 0;
    std::uintmax_t perInputByte = 0;
    std::uintmax_t perPicture = 0;
    std::uintmax_t perQuadric = 0;
};

inline constexpr std::uintmax_t kKiB = 1024;

// Makes the private directory the working directory for the lifetime of the
// object, with `name` holding `bytes`; on destruction the sizes of the files
// the run left there are added up, every file is removed and the previous
// working directory is restored, so no input sees what an earlier one
// wrote. When the files held more than `bound` allows, the destructor
// lists them on stderr and aborts, which libFuzzer reports as a crash with
// its reproducer.
class InputFile {
public:
    InputFile(std::string_view name, const std::uint8_t* bytes, std::size_t size,
              OutputBound bound);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::size_t size_ = 0;
    OutputBound bound_;
    std::uintmax_t quadrics_ = 0;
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
