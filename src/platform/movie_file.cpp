/*
 * Connects MovieFile to the movie module. A process-wide ModuleLoader finds the shared object
 * beside the program, in the installed library folder or at the build path, loads it once, and
 * checks its exported entry and version. Each MovieFile owns an Impl that gets the entry on the
 * first open, writeFrame or finish call, creates one Encoder from it, and forwards every call to
 * it. Encoder messages reach the MessageLog through reportToLog. When the module is missing, that
 * is logged once per MovieFile, and every later call returns false without setting failed().
 */
#include "platform/movie_file.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>

#include "platform/message_log.h"
#include "platform/movie_module.h"

namespace vorn {

namespace movie_module {

// RTLD_NOW resolves every symbol at load time, so a module whose libraries lack a symbol fails
// here rather than in the middle of encoding. RTLD_LOCAL keeps the module's symbols out of the
// global namespace.
const Entry* loadModule(const std::string& path, std::string& error) {
    // Never closed: the encoders' code must stay for the life of the process.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        // dlerror can return null, so a message is built from the path instead.
        error = why != nullptr ? why : path + ": cannot be loaded";
        return nullptr;
    }
    const auto* entry = static_cast<const Entry*>(::dlsym(handle, "vorn8_movie_module"));
    if (entry == nullptr) {
        error = path + ": not a movie module";
        return nullptr;
    }
    // Checked before any function pointer is called, since the layout of another version's entry
    // may differ.
    if (entry->version != kMovieModuleVersion) {
        error = path + ": movie module of another version";
        return nullptr;
    }
    return entry;
}

}  // namespace movie_module

namespace {

// Where the module is looked for: next to the program, in the installed
// layout's library folder, and where the build put it.
std::string programFolder() {
    // readlink does not add a terminating null, so exactly n bytes are used; the spare byte keeps
    // a full buffer from counting as a whole path.
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    const std::string program(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = program.rfind('/');
    // Keeps the trailing slash, so a file name can be appended directly.
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

// The movie module, loaded once per process on first use. The dynamic loader
// is process-wide, and so is the library's log level; this is the one place
// that keeps that state.
class ModuleLoader {
  public:
    static ModuleLoader& instance() {
        static ModuleLoader loader;
        return loader;
    }

    // Concurrent first callers wait until load finishes. Later calls return the cached entry, or
    // null.
    const movie_module::Entry* entry() {
        std::call_once(once_, [this] { load(); });
        return entry_;
    }
    const std::string& error() const { return error_; }

    // Before loading it only records quiet_, and load applies it; after loading it applies it at
    // once.
    void silence() {
        quiet_ = true;
        if (loaded_.load()) {
            if (entry_ != nullptr) entry_->silenceLibraryLog();
        }
    }

  private:
    void load() {
        const std::string folder = programFolder();
        std::string candidates[] = {
            folder + movie_module::kModuleFileName,
            folder + "../lib/vorn8/" + movie_module::kModuleFileName,
#ifdef VORN_MOVIE_MODULE_BUILD_PATH
            VORN_MOVIE_MODULE_BUILD_PATH,
#endif
        };
        std::string firstError;
        for (const std::string& path : candidates) {
            // Paths that do not exist are skipped, so the error names the first real load failure
            // rather than a missing file.
            if (path.empty() || ::access(path.c_str(), F_OK) != 0) continue;
            std::string why;
            entry_ = movie_module::loadModule(path, why);
            if (entry_ != nullptr) break;
            if (firstError.empty()) firstError = why;
        }
        if (entry_ == nullptr) {
            error_ = firstError.empty() ? std::string(movie_module::kModuleFileName) + " not found"
                                        : firstError;
        } else if (quiet_.load()) {
            entry_->silenceLibraryLog();
        }
        // Stored last, so silence() reads entry_ only once it has its final value.
        loaded_ = true;
    }

    std::once_flag once_;
    const movie_module::Entry* entry_ = nullptr;
    std::string error_;
    std::atomic<bool> quiet_{false};
    std::atomic<bool> loaded_{false};
};

// context is the MessageLog that Impl::encoder passes along with this function.
void reportToLog(void* context, const char* message) {
    static_cast<MessageLog*>(context)->append(message);
}

}  // namespace

struct MovieFile::Impl {
    explicit Impl(MessageLog& log) : log(log) {}

    // The encoder, created on the first call that needs it; null (logged
    // once) when the movie module cannot be loaded.
    movie_module::Encoder* encoder() {
        // missing_ is also set when createEncoder returns null, so neither case is retried and the
        // log gets the message once.
        if (!encoder_ && !missing_) {
            ModuleLoader& loader = ModuleLoader::instance();
            if (const movie_module::Entry* entry = loader.entry()) {
                encoder_.reset(entry->createEncoder(&reportToLog, &log));
            } else {
                log.printf("Movie library not available: %s", loader.error().c_str());
            }
            missing_ = !encoder_;
        }
        return encoder_.get();
    }

    MessageLog& log;
    std::unique_ptr<movie_module::Encoder> encoder_;
    bool missing_ = false;
};

MovieFile::MovieFile(MessageLog& log) : impl_(std::make_unique<Impl>(log)) {}

MovieFile::~MovieFile() = default;

// Loads the module on the first call. Returns false when it is missing, without logging.
bool MovieFile::encoderAvailable(Format format) {
    const movie_module::Entry* entry = ModuleLoader::instance().entry();
    return entry != nullptr && entry->encoderAvailable(format);
}

void MovieFile::silenceLibraryLog() {
    ModuleLoader::instance().silence();
}

bool MovieFile::open(const std::string& name, Format format, int width, int height, int rate,
                     int keyFrameInterval) {
    movie_module::Encoder* encoder = impl_->encoder();
    return encoder != nullptr &&
           encoder->open(name, format, width, height, rate, keyFrameInterval);
}

bool MovieFile::writeFrame(const std::uint8_t* pixels, int width, int height) {
    movie_module::Encoder* encoder = impl_->encoder();
    return encoder != nullptr && encoder->writeFrame(pixels, width, height);
}

bool MovieFile::finish() {
    movie_module::Encoder* encoder = impl_->encoder();
    return encoder != nullptr && encoder->finish();
}

// Does not create an encoder; false when none was made.
bool MovieFile::failed() const {
    return impl_->encoder_ != nullptr && impl_->encoder_->failed();
}

}  // namespace vorn
