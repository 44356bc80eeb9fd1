#include "fuzz_support.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/batch_context.h"

namespace vorn::fuzz {
namespace {

std::filesystem::path privateDir;
std::filesystem::path startDir;

void removePrivateDir() {
    std::error_code ignored;
    if (!privateDir.empty()) std::filesystem::remove_all(privateDir, ignored);
}

// A run that libFuzzer ends abruptly (a crash, a timeout, Ctrl-C) cannot
// remove its directory; the next run removes the directories of processes
// that no longer exist. The owner's process id is part of the name.
constexpr std::string_view kDirPrefix = "vorn8-fuzz-";

void removeStaleDirs(const std::filesystem::path& temp) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, kDirPrefix.size(), kDirPrefix) != 0) continue;
        const char* digits = name.c_str() + kDirPrefix.size();
        char* after = nullptr;
        const long pid = std::strtol(digits, &after, 10);
        if (after == digits || *after != '-' || pid <= 0) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::exit(2);
}

bool startsWith(const char* arg, std::string_view prefix) {
    return std::strncmp(arg, prefix.data(), prefix.size()) == 0;
}

// A BMP picture, by its first two bytes.
bool isPicture(const std::filesystem::path& file) {
    char magic[2] = {};
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return false;
    const bool read = std::fread(magic, 1, 2, f) == 2;
    std::fclose(f);
    return read && magic[0] == 'B' && magic[1] == 'M';
}

// The words Cone, Cylinder, Disk and Sphere in any case: every quadric
// statement has one.
std::uintmax_t countQuadrics(const std::uint8_t* bytes, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes), size);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::uintmax_t n = 0;
    for (std::string_view word : {"cone", "cylinder", "disk", "sphere"}) {
        for (std::size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
            ++n;
        }
    }
    return n;
}

// The argument vector handed back to libFuzzer; it must outlive the run.
std::vector<std::string> argStore;
std::vector<char*> argPointers;

}  // namespace

void initialize(int* argc, char*** argv) {
    std::error_code ec;
    startDir = std::filesystem::current_path(ec);
    if (ec) fail("current directory");
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) fail("temporary directory");
    removeStaleDirs(temp);
    std::string pattern =
        (temp / (std::string(kDirPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    privateDir = pattern;
    std::atexit(removePrivateDir);

    // Reproducers are written while an input runs, that is inside the private
    // directory: give libFuzzer a prefix that does not depend on it. The
    // arguments are parsed by libFuzzer after this function returns.
    bool prefixGiven = false;
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        for (std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            if (!startsWith(arg.c_str(), flag)) continue;
            prefixGiven = true;
            std::filesystem::path value = arg.substr(flag.size());
            if (value.is_relative()) {
                // Keep a trailing separator: the prefix is glued to the file name.
                arg = std::string(flag) + (startDir / value).string();
            }
        }
        argStore.push_back(arg);
    }
    if (!prefixGiven) argStore.push_back("-artifact_prefix=" + (startDir / "").string());
    for (std::string& s : argStore) argPointers.push_back(s.data());
    argPointers.push_back(nullptr);
    *argc = static_cast<int>(argStore.size());
    *argv = argPointers.data();
}

InputFile::InputFile(std::string_view name, const std::uint8_t* bytes, std::size_t size,
                     OutputBound bound)
    : name_(name), size_(size), bound_(bound) {
    if (bound_.perQuadric > 0) quadrics_ = countQuadrics(bytes, size);
    if (privateDir.empty() || ::chdir(privateDir.c_str()) != 0) return;
    std::FILE* f = std::fopen(name_.c_str(), "wb");
    if (f == nullptr) return;
    bool written = size == 0 || std::fwrite(bytes, 1, size, f) == size;
    ok_ = std::fclose(f) == 0 && written;
}

InputFile::~InputFile() {
    // What the run left: every regular file, the input included (a run may
    // have written over it), in the directory and below.
    struct Left {
        std::string name;
        std::uintmax_t size;
    };
    std::vector<Left> left;
    std::uintmax_t total = 0;
    std::uintmax_t pictures = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(privateDir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        const std::uintmax_t bytes = it->file_size(ignored);
        if (ignored) continue;
        total += bytes;
        if (bound_.perPicture > 0 && isPicture(it->path())) ++pictures;
        left.push_back({it->path().lexically_relative(privateDir).string(), bytes});
    }
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(privateDir, ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
    if (::chdir(startDir.c_str()) != 0) fail("chdir back");

    const std::uintmax_t limit = size_ + bound_.fixed + bound_.perInputByte * size_ +
                                 bound_.perPicture * pictures + bound_.perQuadric * quadrics_;
    if (total <= limit) return;
    std::fprintf(stderr,
                 "\n==vorn8-fuzz== output too large: an input of %zu bytes left %ju bytes in %zu "
                 "files, more than its bound of %ju (the input, %ju, %ju per input byte, %ju for "
                 "each of %ju pictures, %ju for each of %ju quadrics):\n",
                 size_, total, left.size(), limit, bound_.fixed, bound_.perInputByte,
                 bound_.perPicture, pictures, bound_.perQuadric, quadrics_);
    std::sort(left.begin(), left.end(),
              [](const Left& a, const Left& b) { return a.size > b.size; });
    if (left.size() > 20) left.resize(20);
    for (const Left& l : left) std::fprintf(stderr, "  %12ju  %s\n", l.size, l.name.c_str());
    std::abort();
}

bool startQuiet(BatchContext& ctx) {
    ctx.messageBox = [](std::string_view, std::string_view) {};
    ctx.capacities.vertices = kFuzzVertices;
    ctx.capacities.edges = kFuzzEdges;
    ctx.capacities.faces = kFuzzFaces;
    ctx.capacities.atomChunks = kFuzzAtomChunks;
    return ctx.startUp(nullptr);
}

}  // namespace vorn::fuzz
