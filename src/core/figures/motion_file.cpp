/*
 * Converts a skeleton's key frames to and from motion text. MotionWriter poses a private copy of
 * the skeleton with poseSkeleton for each numbered frame and emits the figure depth first.
 * MotionReader classifies each line with parseMotionLine and tracks the limb named by the last
 * FindObject together with its pending pose. It snapshots every limb's pose as a key frame when
 * the frame index changes, and finish() turns the recorded frame numbers into intervals. The
 * caller's skeleton, table and keys are replaced only after the whole file has been read.
 */
#include "core/figures/motion_file.h"

#include <climits>
#include <string_view>
#include <unordered_map>

#include "core/figures/motion_lines.h"
#include "core/rib/rib_lexer.h"
#include "core/rib/rib_writer.h"
#include "platform/stream_file.h"

namespace vorn {
namespace {

class MotionWriter {
  public:
    // kids_ is filled from order_, which holds only limbs reachable from the world with valid
    // parents, so `parent + 1` always indexes within range. Each list keeps the parent's child
    // order.
    MotionWriter(RibWriter& w, const Skeleton& skeleton, const MotionKeys& keys)
        : w_(w), posed_(skeleton), keys_(keys), order_(skeleton.depthFirstOrder()) {
        kids_.resize(posed_.limbs.size() + 1);
        for (int limb : order_) {
            kids_[static_cast<std::size_t>(posed_.limbs[static_cast<std::size_t>(limb)].parent + 1)]
                .push_back(limb);
        }
    }

    bool namesFit() const {
        for (int limb : order_) {
            const std::string& name = posed_.limbs[static_cast<std::size_t>(limb)].name;
            // The explicit length 4 puts the NUL itself into the set; a plain literal would end
            // before it.
            if (name.find_first_of(std::string_view("\r\n\x1a\0", 4)) != std::string::npos)
                return false;
        }
        return true;
    }

    // Frame 1 is written first with interval index 0. Each later key frame ends its interval,
    // preceded by its in-between frames. Example: count 3, frames {4, 2} gives frame 1;
    // in-betweens 2 to 4 and key 5 with index 0; in-between 6 and key 7 with index 1. frames[count
    // - 1] is not used here.
    void write(const KeyFrameTable& table, bool tweened) {
        w_.writeText("InitPICS\n");
        frame(0, true, 1);
        std::int64_t keyFrame = 1;
        for (int k = 2; k <= table.count; ++k) {
            const int i = k - 2;
            const int interval = table.frames[static_cast<std::size_t>(i)];
            // In-between frames still get their Frame, Count mod and terminator lines when
            // `tweened` is false; only the figure is left out. This keeps the frame count that the
            // reader relies on.
            for (int j = 1; j < interval; ++j) frame(i, tweened, keyFrame + j);
            keyFrame += interval;
            frame(i, true, keyFrame);
        }
        w_.writeText("( That's all folks!!! )\n");
    }

  private:
    // `number` is the absolute frame that poseSkeleton poses at, while `index` is the interval
    // shown in the Frame line. The parity in "Count mod 2" and in the closing "( t )" is the same
    // value, and it flips once per frame.
    void frame(int index, bool withFigure, std::int64_t number) {
        w_.writef("( Frame %d )\n", index);
        w_.writef("( Count mod 2 %d )\n", parity_);
        if (withFigure) {
            poseSkeleton(posed_, keys_, number);
            figure();
            w_.writeText("DrawWorld\nWritePics\n");
        }
        w_.writef("( %d )\n", parity_);
        parity_ = 1 - parity_;
    }

    // Iterative depth-first walk with an explicit stack of (limb, next child), so deep hierarchies
    // use no recursion. RelAtt is written on the way down and RelScale/RelPos after all children.
    // Only kScaleZ is written, as a percentage. Rotate Z and translate Y are negated, and the
    // reader undoes both.
    void figure() {
        w_.writeText("( Start of Figure )\n");
        struct Open {
            int limb;
            std::size_t next;
        };
        std::vector<Open> open;
        const auto enter = [&](int limb) {
            const Limb& l = posed_.limbs[static_cast<std::size_t>(limb)];
            const ArtVector& a = l.pose;
            w_.writef("FindObject %s\n", l.name.c_str());
            w_.writef("RelAtt: %f %f %f ,\n", -a[ArtVector::kRotateZ], a[ArtVector::kRotateX],
                      a[ArtVector::kRotateY]);
            open.push_back({limb, 0});
        };
        const auto leave = [&](int limb) {
            const Limb& l = posed_.limbs[static_cast<std::size_t>(limb)];
            const ArtVector& a = l.pose;
            w_.writef("FindObject %s\n", l.name.c_str());
            w_.writef("RelScale: %f ,\n", a[ArtVector::kScaleZ] * 100.0f);
            w_.writef("FindObject %s\n", l.name.c_str());
            w_.writef("RelPos: %f %f %f ,\n", a[ArtVector::kTranslateX], -a[ArtVector::kTranslateY],
                      a[ArtVector::kTranslateZ]);
        };
        for (int top : kids_[0]) {
            enter(top);
            while (!open.empty()) {
                Open& o = open.back();
                const std::vector<int>& mine = kids_[static_cast<std::size_t>(o.limb + 1)];
                if (o.next < mine.size()) {
                    // o.next++ is evaluated before enter pushes, so the reference `o` is not used
                    // after push_back may have moved the stack.
                    enter(mine[o.next++]);
                } else {
                    // The limb is copied before pop_back, since `o` refers into the popped
                    // element.
                    const int done = o.limb;
                    open.pop_back();
                    leave(done);
                }
            }
        }
        w_.writeText("( End of Figure )\n");
    }

    RibWriter& w_;
    Skeleton posed_;
    const MotionKeys& keys_;
    std::vector<int> order_;
    std::vector<std::vector<int>> kids_;  // limb i's children at i + 1, the world's at 0
    int parity_ = 0;
};

class MotionReader {
  public:
    MotionReader(StreamFile& file, const Skeleton& skeleton, std::string& error)
        : work_(skeleton), error_(error), keys_(skeleton.limbs.size()) {
        lexer_.setInput(&file);
        for (std::size_t i = 0; i < work_.limbs.size(); ++i) {
            byName_.emplace(work_.limbs[i].name, static_cast<int>(i));
        }
    }

    bool read() {
        std::string scratch;
        while (lexer_.nextLine()) {
            const MotionLine line = parseMotionLine(lexer_.line(), scratch);
            switch (line.kind) {
                case MotionLineKind::Frame:
                    // The first Frame line only starts the count. The second one (counter_ == 1)
                    // records frame 1. After that, a key frame is recorded when the interval index
                    // differs from the previous Frame line's. The snapshot is taken before
                    // counter_ is incremented, so it carries the number of the frame just
                    // finished.
                    if (counter_ == 1 || (seenFrame_ && line.numbers[0] != lastIndex_)) {
                        if (!record()) return false;
                    }
                    seenFrame_ = true;
                    lastIndex_ = line.numbers[0];
                    ++counter_;
                    break;
                case MotionLineKind::FindObject:
                    find(line.name);
                    break;
                case MotionLineKind::RelAtt:
                    // These are the writer's sign flips reversed: rotate Z and translate Y are
                    // negated back.
                    pose_[ArtVector::kRotateZ] = -line.values[0];
                    pose_[ArtVector::kRotateX] = line.values[1];
                    pose_[ArtVector::kRotateY] = line.values[2];
                    break;
                case MotionLineKind::RelPos:
                    pose_[ArtVector::kTranslateX] = line.values[0];
                    pose_[ArtVector::kTranslateY] = -line.values[1];
                    pose_[ArtVector::kTranslateZ] = line.values[2];
                    break;
                case MotionLineKind::RelScale: {
                    // The scale is a percentage applied to all three axes. For example, 250
                    // becomes 2.5 for x, y and z.
                    const float s = static_cast<float>(line.values[0] * 0.01);
                    pose_[ArtVector::kScaleX] = s;
                    pose_[ArtVector::kScaleY] = s;
                    pose_[ArtVector::kScaleZ] = s;
                    break;
                }
                case MotionLineKind::EndOfFigure:
                    // The pose set for the current limb is committed into work_ at the end of each
                    // figure, so the next record() sees it.
                    store();
                    break;
                case MotionLineKind::AllFolks:
                    // The final frame is recorded here and no further lines are read. A file that
                    // ends without this line returns true without recording its last frame.
                    return record();
                default:
                    break;  // counts, figure starts and the rest
            }
        }
        return true;
    }

    // Turns the recorded frame numbers into intervals and hands the result
    // over, posed at frame 1.
    void finish(Skeleton& skeleton, KeyFrameTable& table, MotionKeys& keys) {
        // Example: recorded {1, 5, 7} gives intervals {4, 2} plus a last entry copying the one
        // before it, so {4, 2, 2}. A single key frame gets 4, and with none the table keeps its
        // default. The cast is bounded because record() refuses gaps above INT_MAX.
        KeyFrameTable result;
        const int count = static_cast<int>(recorded_.size());
        if (count > 0) {
            result.count = count;
            for (int i = 0; i + 1 < count; ++i) {
                result.frames[static_cast<std::size_t>(i)] =
                    static_cast<int>(recorded_[static_cast<std::size_t>(i + 1)] -
                                     recorded_[static_cast<std::size_t>(i)]);
            }
            result.frames[static_cast<std::size_t>(count - 1)] =
                count >= 2 ? result.frames[static_cast<std::size_t>(count - 2)] : 4;
        }
        // work_ is posed at frame 1 from the keys just read before everything is moved into the
        // caller's objects.
        poseSkeleton(work_, keys_, 1);
        skeleton = std::move(work_);
        table = result;
        keys = std::move(keys_);
    }

  private:
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // A key frame at the frame counter with every limb's current pose. The
    // file's first frame line comes before any frame, so nothing is
    // recorded before it.
    bool record() {
        // counter_ is still 0 only if no Frame line has been seen, so the end line alone records
        // nothing.
        if (counter_ < 1) return true;
        if (recorded_.size() >= static_cast<std::size_t>(kMaxKeyFrames)) {
            return fail("The motion file has more than " + std::to_string(kMaxKeyFrames) +
                        " key frames");
        }
        // This gap check keeps each interval computed in finish() within int.
        if (!recorded_.empty() && counter_ - recorded_.back() > INT_MAX) {
            return fail("The motion file has too many frames between two key frames");
        }
        recorded_.push_back(counter_);
        // Every limb gets a key at this frame, including limbs the file never named, which keep
        // their current pose.
        for (std::size_t i = 0; i < work_.limbs.size(); ++i)
            keys_[i].push_back(LimbKey{counter_, work_.limbs[i].pose});
        return true;
    }

    void store() {
        if (limb_ >= 0) work_.limbs[static_cast<std::size_t>(limb_)].pose = pose_;
    }

    // Switching limbs first commits the pending pose of the previous limb. An unknown name sets
    // limb_ to -1 and a default pose_, so its values are parsed but dropped by store(). Naming the
    // same limb again keeps pose_ unchanged, and values keep being applied to it.
    void find(std::string_view name) {
        const auto it = byName_.find(std::string(name));
        const int limb = it == byName_.end() ? -1 : it->second;
        if (limb == limb_) return;
        store();
        limb_ = limb;
        pose_ = limb >= 0 ? work_.limbs[static_cast<std::size_t>(limb)].pose : ArtVector{};
    }

    RibLexer lexer_{LexerDialect::Batch};
    Skeleton work_;
    std::string& error_;
    MotionKeys keys_;
    std::unordered_map<std::string, int> byName_;
    std::vector<std::int64_t> recorded_;  // frame numbers of the key frames
    // counter_ counts the Frame lines seen so far, which is the number of the frame being read.
    std::int64_t counter_ = 0;
    bool seenFrame_ = false;
    int lastIndex_ = 0;
    int limb_ = -1;  // the limb of the last FindObject, -1 for none or unknown
    ArtVector pose_;
};

}  // namespace

bool writeMotionFile(RibWriter& writer, const Skeleton& skeleton, const KeyFrameTable& table,
                     const MotionKeys& keys, bool tweened) {
    // The range is checked before the writer is built, so an out-of-range table writes nothing.
    if (table.count < 1 || table.count > kMaxKeyFrames) return false;
    MotionWriter w(writer, skeleton, keys);
    // Names are checked before any output, so a bad name also writes nothing.
    if (!w.namesFit()) return false;
    w.write(table, tweened);
    return !writer.failed();
}

bool readMotionFile(StreamFile& file, Skeleton& skeleton, KeyFrameTable& table, MotionKeys& keys,
                    std::string& error) {
    MotionReader reader(file, skeleton, error);
    // On failure, the error text is set but the skeleton, table and keys are left untouched.
    if (!reader.read()) return false;
    reader.finish(skeleton, table, keys);
    return true;
}

}  // namespace vorn
