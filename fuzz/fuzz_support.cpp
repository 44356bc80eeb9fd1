#include "fuzz_support.h"

#include <signal.h>
#include <unistd.h>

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

InputFile::InputFile(std::string_view name, const std::uint8_t* bytes, std::size_t size)
    : name_(name) {
    if (privateDir.empty() || ::chdir(privateDir.c_str()) != 0) return;
    std::FILE* f = std::fopen(name_.c_str(), "wb");
    if (f == nullptr) return;
    bool written = size == 0 || std::fwrite(bytes, 1, size, f) == size;
    ok_ = std::fclose(f) == 0 && written;
}

InputFile::~InputFile() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(privateDir, ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
    if (::chdir(startDir.c_str()) != 0) fail("chdir back");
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
