/*
 * Finds the window module on disk, loads it with dlopen and looks up its exported entry, then asks
 * that entry to create the window. Each failure ends with a one-line reason in `error`.
 */
#include "platform/window_module.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace vorn {
namespace {

std::string programFolder() {
    char buffer[PATH_MAX];
    // Resolves the running program through /proc. readlink writes no terminating null, so only the
    // n bytes it reports are used, and the folder keeps its trailing slash.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    const std::string program(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

const window_module::Entry* loadEntry(std::string& error) {
    const std::vector<std::string> candidates{programFolder() + window_module::kModuleFileName,
                                              VORN_WINDOW_MODULE_BUILD_PATH};
    for (const std::string& path : candidates) {
        // A missing candidate is skipped, but the first one that exists decides the result: a load
        // or version failure does not fall back to the next.
        if (::access(path.c_str(), F_OK) != 0) continue;
        // Never closed: the window's code stays for the life of the process.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            error = why != nullptr ? why : path + ": cannot be loaded";
            return nullptr;
        }
        const auto* entry = static_cast<const window_module::Entry*>(::dlsym(handle, "vorn8_window_module"));
        // The symbol names the Entry object itself, so its version is checked before its function
        // pointer is used.
        if (entry == nullptr || entry->version != window_module::kWindowModuleVersion) {
            error = path + ": not a window module of this version";
            return nullptr;
        }
        return entry;
    }
    error = std::string(window_module::kModuleFileName) + " not found";
    return nullptr;
}

}  // namespace

std::unique_ptr<ShellWindow> openShellWindow(std::string& error) {
    const window_module::Entry* entry = loadEntry(error);
    if (entry == nullptr) return nullptr;
    // createWindow may return null with `error` set, which passes through as a null pointer.
    return std::unique_ptr<ShellWindow>(entry->createWindow(error));
}

}  // namespace vorn
