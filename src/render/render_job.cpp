#include "render/render_job.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/command_file.h"
#include "core/rib_interpreter.h"
#include "core/rib/text_util.h"
#include "render/renderer.h"

namespace vorn {
namespace {

// A message of one renderer, kept until its block's turn.
struct PendingMessage {
    std::string text;
    bool once = false;
};

// What the renderers of one job share: whose picture is written next, which
// renderers have stopped, the job's message log and the once-only messages
// already shown. Everything behind one mutex.
class Turns {
public:
    Turns(MessageLog& log, int first, int workers, std::function<void(int)> frameWritten)
        : log_(log), next_(first), first_(first), workers_(workers), stopped_(static_cast<std::size_t>(workers), false),
          frameWritten_(std::move(frameWritten)) {}

    int ownerOf(int world) const { return (world - first_) % workers_; }

    // Waits until `world` (0-based) is the next picture to write; false when
    // the renderer owning an earlier one has stopped before it.
    bool waitFor(int world) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return next_ == world || stopped_[static_cast<std::size_t>(ownerOf(next_))]; });
        return next_ == world;
    }

    // Shows the messages of `world`, whose picture has just been written,
    // and hands the turn on. Called only by the owner of the turn.
    void commit(int world, std::vector<PendingMessage>& messages) {
        std::lock_guard lock(mutex_);
        show(messages);
        if (frameWritten_) frameWritten_(world + 1);
        ++next_;
        changed_.notify_all();
    }

    // Messages after the last block, shown once every renderer has stopped.
    void showTrailing(std::vector<PendingMessage>& messages) {
        std::lock_guard lock(mutex_);
        show(messages);
    }

    void stop(int worker) {
        std::lock_guard lock(mutex_);
        stopped_[static_cast<std::size_t>(worker)] = true;
        changed_.notify_all();
    }

private:
    void show(std::vector<PendingMessage>& messages) {
        for (const PendingMessage& m : messages) {
            if (m.once && !shownOnce_.insert(m.text).second) continue;
            log_.append(m.text);
        }
        messages.clear();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    MessageLog& log_;
    int next_;
    const int first_;
    const int workers_;
    std::vector<bool> stopped_;
    std::set<std::string> shownOnce_;
    std::function<void(int)> frameWritten_;
};

// One renderer's share: every `workers`-th block of the range, starting at
// its own index. Its messages wait for their block's turn; those of blocks
// drawn by others are dropped (the others show them).
class WorkerSchedule final : public FrameSchedule {
public:
    WorkerSchedule(Turns& turns, int index, int workers, int first, int last)
        : turns_(turns), index_(index), workers_(workers), first_(first), last_(last) {}

    bool draws(int world) const override {
        return world >= first_ && world <= last_ && (world - first_) % workers_ == index_;
    }

    bool worldEnded(int world, bool drawn, const std::function<void()>& write) override {
        if (drawn) {
            if (!turns_.waitFor(world)) {
                pending_.clear();
                abandoned_ = true;
                return false;
            }
            write();
            turns_.commit(world, pending_);
        }
        pending_.clear();
        if (world >= last_) {
            rangeEnded_ = true;
            return false;
        }
        return true;
    }

    void onceMessage(std::string_view text) override { pending_.push_back({std::string(text), true}); }
    void message(std::string_view text) { pending_.push_back({std::string(text), false}); }

    std::vector<PendingMessage>& pending() { return pending_; }
    bool rangeEnded() const { return rangeEnded_; }
    bool abandoned() const { return abandoned_; }

private:
    Turns& turns_;
    const int index_;
    const int workers_;
    const int first_;
    const int last_;
    std::vector<PendingMessage> pending_;
    bool rangeEnded_ = false;
    bool abandoned_ = false;
};

// A context for one renderer: the job's settings, interpreter state and
// atoms as the job's own context has them.
std::unique_ptr<BatchContext> workerContext(BatchContext& ctx) {
    auto w = std::make_unique<BatchContext>();
    w->messageBox = ctx.messageBox;
    w->stopSignal = ctx.stopSignal;
    w->capacities = ctx.capacities;
    if (!w->startUp(nullptr)) return nullptr;
    globalReset(*w);
    if (!w->heap->copyContents(*ctx.heap)) return nullptr;
    w->names = ctx.names;
    w->flags = ctx.flags;
    w->chain = ctx.chain;
    w->shadow = ctx.shadow;
    w->series = ctx.series;
    w->tessellationLevel = ctx.tessellationLevel;
    static_cast<InterpreterState&>(*w) = static_cast<const InterpreterState&>(ctx);
    return w;
}

}  // namespace

std::optional<WorldRange> parseWorldRange(std::string_view text) {
    auto number = [](std::string_view s, int& out) {
        if (s.empty()) return false;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && end == s.data() + s.size() && out >= 1;
    };
    WorldRange range;
    std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) {
        if (!number(text, range.first)) return std::nullopt;
        range.last = range.first;
        return range;
    }
    if (!number(text.substr(0, dash), range.first)) return std::nullopt;
    std::string_view rest = text.substr(dash + 1);
    if (rest.empty()) return range;
    if (!number(rest, range.last) || range.last < range.first) return std::nullopt;
    return range;
}

int countWorldBlocks(const std::string& file) {
    BatchContext scan;
    if (!scan.startUp(nullptr)) return 0;
    scan.input.setDirection(StreamFile::Direction::Read);
    if (!scan.input.setName(file) || !scan.input.open()) return 0;
    scan.lexer.setInput(&scan.input);
    resetLexer(scan);
    int count = 0;
    for (Token t = scan.lexer.nextToken(); t; t = scan.lexer.nextToken()) {
        if (t.is(TokenKind::Word) && endsWithIgnoringCase(t.text(), "worldbegin") && t.text().size() == 10) ++count;
    }
    scan.input.close();
    return count;
}

int defaultRenderWorkers() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 256u));
}

namespace {

// The times "WorldBegin" (in any case) appears in the file's bytes, comments
// and strings included: a quick upper bound of its World blocks for sharing
// threads out, found without reading the file as RIB; 0 when it cannot be
// read.
int worldBeginsInBytes(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return 0;
    static constexpr char kWord[] = "worldbegin";
    constexpr std::size_t kLength = sizeof kWord - 1;
    std::vector<char> chunk(std::size_t{1} << 20);
    std::size_t kept = 0;  // bytes carried over from the previous chunk
    int count = 0;
    for (;;) {
        const std::size_t got = std::fread(chunk.data() + kept, 1, chunk.size() - kept, f);
        const std::size_t end = kept + got;
        std::size_t at = 0;
        for (; at + kLength <= end; ++at) {
            if ((chunk[at] | 0x20) != 'w') continue;
            std::size_t k = 1;
            while (k < kLength && (chunk[at + k] | 0x20) == kWord[k]) ++k;
            if (k == kLength) ++count;
        }
        if (got == 0) break;
        kept = end - at;
        std::copy(chunk.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin() + static_cast<std::ptrdiff_t>(end),
                  chunk.begin());
    }
    std::fclose(f);
    return count;
}

}  // namespace

bool renderJob(BatchContext& ctx, const RenderJobOptions& options) {
    const int first = options.range.first - 1;
    const int last = options.range.last == 0 ? INT_MAX : options.range.last - 1;
    // With more threads than blocks to draw, one renderer per block and each
    // block's frame filled in bands by the threads left over.
    int workers = std::max(1, options.workers);
    int bands = 1;
    if (workers > 1) {
        const int blocks = std::min(worldBeginsInBytes(ctx.names.currentRibName) - 1, last) - first + 1;
        if (blocks >= 1 && blocks < workers) {
            bands = workers / blocks;
            workers = blocks;
        }
    }
    Turns turns(ctx.log, first, workers, options.frameWritten);

    struct Worker {
        std::unique_ptr<BatchContext> ctx;
        std::unique_ptr<WorkerSchedule> schedule;
        int worldsEnded = 0;
        bool failed = false;
    };
    std::vector<Worker> pool(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) {
        Worker& w = pool[static_cast<std::size_t>(i)];
        w.ctx = workerContext(ctx);
        if (!w.ctx) {
            ctx.log.append("Cannot alloc renderer");
            return false;
        }
        w.schedule = std::make_unique<WorkerSchedule>(turns, i, workers, first, last);
        WorkerSchedule* schedule = w.schedule.get();
        w.ctx->log.setListener([schedule](std::string_view text) { schedule->message(text); });
    }

    auto run = [&](int i) {
        Worker& w = pool[static_cast<std::size_t>(i)];
        try {
            renderRibFile(*w.ctx, options.bits32, options.keepBackground, w.schedule.get(), &w.worldsEnded,
                          bands);
        } catch (const std::exception&) {
            w.failed = true;
        }
        turns.stop(i);
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers - 1));
    for (int i = 1; i < workers; ++i) threads.emplace_back(run, i);
    run(0);
    for (std::thread& t : threads) t.join();

    bool ok = true;
    for (Worker& w : pool) {
        WorkerSchedule& s = *w.schedule;
        // What follows the last block read belongs to the renderer that would
        // have drawn the block after it.
        if (!s.rangeEnded() && !s.abandoned() && s.draws(w.worldsEnded)) turns.showTrailing(s.pending());
        const bool stopped = w.ctx->stopRequested && !s.rangeEnded();
        if (w.failed || w.ctx->errorFlag || stopped || s.abandoned()) ok = false;
    }
    ctx.errorFlag = ctx.errorFlag || !ok;
    return ok;
}

}  // namespace vorn
